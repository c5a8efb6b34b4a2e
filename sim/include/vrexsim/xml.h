// Small helpers for reading request parameters and writing reply elements.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <pugixml.hpp>

namespace vrexsim {

// Appends <name>value</name> to parent and returns the new child.
inline pugi::xml_node addText(pugi::xml_node parent, const char *name, const std::string &value) {
    pugi::xml_node n = parent.append_child(name);
    n.text().set(value.c_str());
    return n;
}

inline pugi::xml_node addInt(pugi::xml_node parent, const char *name, long long value) {
    return addText(parent, name, std::to_string(value));
}

inline pugi::xml_node addBool(pugi::xml_node parent, const char *name, bool value) {
    return addText(parent, name, value ? "true" : "false");
}

// The text of the request's child `name`, or nothing when it is absent.
inline std::optional<std::string> param(pugi::xml_node api, const char *name) {
    pugi::xml_node n = api.child(name);
    if (!n) return std::nullopt;
    return std::string(n.text().get());
}

inline std::string paramOr(pugi::xml_node api, const char *name, const std::string &dflt) {
    auto v = param(api, name);
    return v ? *v : dflt;
}

}  // namespace vrexsim
