// Reading a request envelope and writing reply bodies, the faulty ones included.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "vrexsim/handlers.h"

namespace vrexsim::detail {

// A request body after the envelope check. When `error` is set the request is
// answered with it; `apiName` is filled whenever an API element could be found.
struct Envelope {
    pugi::xml_document doc;
    pugi::xml_node api;
    std::string apiName;
    std::string xmlns;
    std::optional<ApiError> error;
};

void readEnvelope(const std::string &body, Envelope &out);

// The API element's children as path -> text, in document order. Values of
// parameters that look like secrets are masked.
std::vector<std::pair<std::string, std::string>> flattenParams(pugi::xml_node api);

// A reply under construction: kestro root with one results element.
struct ReplyDoc {
    pugi::xml_document doc;
    pugi::xml_node kestro;
    pugi::xml_node results;
    explicit ReplyDoc(const std::string &xmlns);
    void fail(const ApiError &err);
    std::string text() const;
};

// The XML declaration and DOCTYPE every reply body begins with.
std::string replyPrologue();
// The root start tag, for the hand-made faulty bodies.
std::string kestroStartTag(const std::string &xmlns);

std::string failedReplyText(const std::string &xmlns, const ApiError &err);

}  // namespace vrexsim::detail
