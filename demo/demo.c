/* The demo: a reply from a storage system read into an element tree, a few of
 * its values read out with the typed getters, and the tree printed in its text
 * form. */
#include <inttypes.h>
#include <stdio.h>

#include <wbemuldari/element.h>
#include <wbemuldari/status.h>

/* Replies come without white space between elements (white space inside an
 * element is kept as its content). */
static const char reply[] =
    "<?xml version='1.0' encoding='UTF-8' ?>\n"
    "<!DOCTYPE kestro SYSTEM 'file:/etc/kestro_filer.dtd'>\n"
    "<kestro version='1.3'><results status='passed' errno='0'><volumes>"
    "<volume-info><name>vol0</name><size-total>107374182400</size-total>"
    "<files-used>2048</files-used><is-inconsistent>false</is-inconsistent>"
    "<comment>root &amp; logs</comment></volume-info>"
    "<volume-info><name>vol1</name><size-total>53687091200</size-total>"
    "<files-used>12</files-used><is-inconsistent>no</is-inconsistent>"
    "<comment/></volume-info>"
    "</volumes></results></kestro>";

int main(void) {
    Element *root = getElemFromRawXMLInput(reply);
    Element *volumes;
    Element *volume;
    ElementIterator *it;
    char *text;

    if (!root) {
        fprintf(stderr, "the reply did not parse\n");
        return 1;
    }
    volumes = getChildElement(getChildElement(root, "results"), "volumes");
    it = createIterator(volumes);
    if (!it) {
        freeElement(root);
        return 1;
    }
    while ((volume = getNextElement(it)) != NULL) {
        printf("volume %s: %" PRIu64 " bytes, %d files used, inconsistent: %s, comment: \"%s\"\n",
               getStringElement(volume, "name"), getInt64Element(volume, "size-total", 0),
               (int)getIntElement(volume, "files-used", -1),
               getBoolElement(volume, "is-inconsistent", 1) ? "yes" : "no",
               getStringElement(volume, "comment"));
    }
    releaseIterator(it);

    text = getElementAsString(root);
    if (text) printf("\nthe reply as a tree:\n%s", text);
    freeMemory(text);
    freeElement(root);
    return 0;
}
