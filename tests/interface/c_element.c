/* A C host building, reading, printing and parsing element trees through the
 * shared library. */
#include <stdio.h>
#include <string.h>

#include <wbemuldari/element.h>

/* Pins the exact layout: eight spaces for each level, a line break after each element, and the
   ampersand escaped. */
static const char expected[] =
    "<volume-get-iter>\n"
    "        <max-records>1000</max-records>\n"
    "        <desired-attributes>\n"
    "                <name>a&amp;b</name>\n"
    "                <verbose>true</verbose>\n"
    "        </desired-attributes>\n"
    "</volume-get-iter>\n";

int main(void) {
    Element *req = createElement("volume-get-iter");
    Element *attrs;
    ElementIterator *it;
    Element *child;
    Element *reply;
    char *text;
    int n = 0;

    if (!req) return 1;
    if (!addIntElement(req, "max-records", 1000)) return 2;
    attrs = addChildElement(req, createElement("desired-attributes"));
    if (!attrs || !addStringElement(attrs, "name", "a&b") || !addBoolElement(attrs, "verbose", 1))
        return 3;
    /* "name" sits one level down, under the attributes, so looking it up on the request gives
       NULL: the getters search direct children only. */
    if (getIntElement(req, "max-records", -1) != 1000 || getBoolElement(attrs, "verbose", 0) != 1 ||
        strcmp(getStringElement(attrs, "name"), "a&b") != 0 || getStringElement(req, "name") != NULL)
        return 4;
    it = createIterator(req);
    while ((child = getNextElement(it)) != NULL) n++;
    releaseIterator(it);
    /* Two is the number of direct children; the iterator does not descend into
       "desired-attributes". */
    if (n != 2 || !elementHasChildren(attrs)) return 5;
    text = getElementAsString(req);
    if (!text || strcmp(text, expected) != 0) return 6;

    /* The text form parses back into the same values (the line breaks and
     * indents between elements become their parents' content). */
    reply = getElemFromRawXMLInput(text);
    /* The text is released before the reply is read, so the parsed tree must not point into it. */
    freeMemory(text);
    if (!reply) return 7;
    /* The variable now refers to the reply's tree; the request's own child is still reached
       through the request. */
    attrs = getChildElement(reply, "desired-attributes");
    if (strcmp(getStringElement(attrs, "name"), "a&b") != 0 ||
        getBoolElement(attrs, "verbose", 0) != 1 || getInt64Element(reply, "max-records", 0) != 1000)
        return 8;
    /* Mismatched tags yield NULL and not a partial tree. */
    if (getElemFromRawXMLInput("<a><b></a>") != NULL) return 9;
    freeElement(reply);
    freeElement(req);
    puts("c_element: ok");
    return 0;
}
