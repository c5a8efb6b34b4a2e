// The request envelope check and the reply bodies.
#include "envelope.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <sstream>

#include "vrexsim/server.h"

namespace vrexsim::detail {
namespace {

// Used in replies to requests that name no namespace of their own.
constexpr const char *kDefaultXmlns = "urn:vrex:management-api";

// Starting rfind at position 0 lets it match only there, so the rest of the string is not
// searched.
bool startsWith(const std::string &s, const char *prefix) {
    return s.rfind(prefix, 0) == 0;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Matches the words anywhere in the name and in any case, so "New-Password" counts too.
bool looksSecret(const std::string &name) {
    std::string n = lower(name);
    return n.find("password") != std::string::npos || n.find("passwd") != std::string::npos ||
           n.find("secret") != std::string::npos;
}

// Walks the tree depth first. An element with child elements adds no entry of its own, only its
// leaves do, and a repeated element gives a repeated path. Once a name looks secret, the flag is
// handed down and masks every leaf below it. A user element holding name "a" and password "x"
// gives "user/name" with "a" and "user/password" with "***".
void flattenInto(pugi::xml_node node, const std::string &prefix, bool secret,
                 std::vector<std::pair<std::string, std::string>> &out) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        std::string path = prefix.empty() ? c.name() : prefix + "/" + c.name();
        bool hidden = secret || looksSecret(c.name());
        if (c.find_child([](pugi::xml_node n) { return n.type() == pugi::node_element; })) {
            flattenInto(c, path, hidden, out);
        } else {
            out.emplace_back(path, hidden ? std::string("***") : std::string(c.text().get()));
        }
    }
}

// The five entities in attributes and text alike, so that every value reads
// back the same whichever of them a client decodes.
void escapeInto(std::string &out, const char *s) {
    // Works in one pass over the input, so the ampersands it writes are not escaped again.
    for (; *s; ++s) {
        switch (*s) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += *s;
        }
    }
}

// Compact: leaf values must reach the client without added white space.
void writeNode(std::string &out, pugi::xml_node n) {
    switch (n.type()) {
    case pugi::node_pcdata:
        escapeInto(out, n.value());
        return;
    case pugi::node_cdata:
        // Entities are not decoded inside CDATA, so this text goes out unescaped.
        out += "<![CDATA[";
        out += n.value();
        out += "]]>";
        return;
    case pugi::node_element:
        break;
    default:
        return;
    }
    out += '<';
    out += n.name();
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        out += ' ';
        out += a.name();
        out += "=\"";
        escapeInto(out, a.value());
        out += '"';
    }
    // kestroStartTag depends on this short form for an element without children.
    if (!n.first_child()) {
        out += "/>";
        return;
    }
    out += '>';
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) writeNode(out, c);
    out += "</";
    out += n.name();
    out += '>';
}

}  // namespace

// Stops at the first failed check and leaves its error in out. The namespace and API name are
// filled in before the envelope checks, so they are there even for many refused requests. The node
// handles point into out.doc, which must live as long as they are used.
void readEnvelope(const std::string &body, Envelope &out) {
    pugi::xml_parse_result parsed =
        out.doc.load_buffer(body.data(), body.size(),
                            pugi::parse_default | pugi::parse_declaration | pugi::parse_doctype);
    if (!parsed) {
        out.error = ApiError{kErrBadXml, std::string("Invalid XML request: ") + parsed.description()};
        return;
    }
    pugi::xml_node decl, doctype, root;
    for (pugi::xml_node n = out.doc.first_child(); n; n = n.next_sibling()) {
        switch (n.type()) {
        case pugi::node_declaration:
            // Only a declaration ahead of the DOCTYPE and the root is taken; the check after the
            // loop also wants it to be the very first node.
            if (!decl && !doctype && !root) decl = n;
            break;
        case pugi::node_doctype:
            if (!doctype) doctype = n;
            break;
        case pugi::node_element:
            if (!root) root = n;
            break;
        default:
            break;
        }
    }
    if (root && std::string(root.name()) == "kestro") {
        out.xmlns = root.attribute("xmlns").value();
        // The API name is worth knowing even when the rest is wrong.
        pugi::xml_node first = root.find_child([](pugi::xml_node n) { return n.type() == pugi::node_element; });
        if (first) out.apiName = first.name();
    }
    if (!decl || out.doc.first_child() != decl) {
        out.error = ApiError{kErrBadEnvelope, "Invalid XML request: no XML declaration"};
        return;
    }
    if (!doctype || !startsWith(doctype.value(), "kestro")) {
        out.error = ApiError{kErrBadEnvelope, "Invalid XML request: no kestro DOCTYPE"};
        return;
    }
    if (!root || std::string(root.name()) != "kestro") {
        out.error = ApiError{kErrBadEnvelope, "Invalid XML request: root element is not kestro"};
        return;
    }
    // Built once, on first use. The whole value must match, so "1.3" passes while "1" and "1.3a"
    // do not.
    static const std::regex version("[0-9]+\\.[0-9]+");
    pugi::xml_attribute v = root.attribute("version");
    if (!v || !std::regex_match(v.value(), version)) {
        out.error = ApiError{kErrBadEnvelope, "Invalid XML request: kestro element without a version"};
        return;
    }
    // Only the attribute's presence is checked: an empty xmlns passes, and ReplyDoc then answers
    // with the default namespace.
    if (!root.attribute("xmlns")) {
        out.error = ApiError{kErrBadEnvelope, "Invalid XML request: kestro element without xmlns"};
        return;
    }
    // White space between elements is allowed, but any other text directly under the root, CDATA
    // included, fails the request just as a second API element does.
    int elements = 0;
    bool strayText = false;
    for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element) ++elements;
        else if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
            std::string t = c.value();
            strayText |= t.find_first_not_of(" \t\r\n") != std::string::npos;
        }
    }
    if (elements != 1 || strayText) {
        out.error = ApiError{kErrApiCount,
                             "Invalid API request: the kestro element must hold exactly one API element"};
        return;
    }
    // Set only after every check has passed, so api stays null whenever error is set.
    out.api = root.find_child([](pugi::xml_node n) { return n.type() == pugi::node_element; });
}

// Paths start below the API element, whose own name is not part of them. A null node gives an
// empty list.
std::vector<std::pair<std::string, std::string>> flattenParams(pugi::xml_node api) {
    std::vector<std::pair<std::string, std::string>> out;
    if (api) flattenInto(api, "", false, out);
    return out;
}

// The reply starts out as "passed", so only a failure has to change the status.
ReplyDoc::ReplyDoc(const std::string &xmlns) {
    kestro = doc.append_child("kestro");
    kestro.append_attribute("version") = "1.3";
    kestro.append_attribute("xmlns") = xmlns.empty() ? kDefaultXmlns : xmlns.c_str();
    results = kestro.append_child("results");
    results.append_attribute("status") = "passed";
}

// Clears whatever was already put into results, so a failed reply carries no partial data. The old
// attributes must go too, or "status" would appear twice.
void ReplyDoc::fail(const ApiError &err) {
    while (results.first_child()) results.remove_child(results.first_child());
    while (results.first_attribute()) results.remove_attribute(results.first_attribute());
    results.append_attribute("status") = "failed";
    results.append_attribute("reason") = err.reason.c_str();
    results.append_attribute("errno") = err.errnum;
}

// Only the kestro tree is written from the document; the declaration and DOCTYPE come as fixed
// text from replyPrologue.
std::string ReplyDoc::text() const {
    std::string out = replyPrologue();
    writeNode(out, kestro);
    return out;
}

std::string replyPrologue() {
    return "<?xml version='1.0' encoding='UTF-8' ?><!DOCTYPE kestro SYSTEM 'file:/etc/kestro_filer.dtd'>";
}

std::string kestroStartTag(const std::string &xmlns) {
    ReplyDoc d(xmlns);
    // With results gone the root is empty and is written in the short form, whose slash is the
    // last character but one; erasing it leaves an open start tag.
    d.kestro.remove_child(d.results);
    std::string t;
    writeNode(t, d.kestro);
    t.erase(t.size() - 2, 1);  // "<kestro .../>" -> "<kestro ...>"
    return t;
}

std::string failedReplyText(const std::string &xmlns, const ApiError &err) {
    ReplyDoc d(xmlns);
    d.fail(err);
    return d.text();
}

}  // namespace vrexsim::detail
