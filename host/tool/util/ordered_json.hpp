// JSON values whose objects keep their members in insertion order, as the data
// files list their frames.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

namespace quench::tool {

using Json = nlohmann::ordered_json;

// Appends the member `key` to `object` (made an object if null) without
// looking for it first. ordered_json's own insertion compares the key with
// every member, which makes a file of n frames cost n^2 / 2 string
// comparisons (half a minute at 100,000). The caller guarantees that `key`
// is not a member yet.
inline void append_new_member(Json& object, std::string key, Json value) {
    if (object.is_null()) object = Json::object();
    auto& members = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
    members.emplace_back(std::move(key), std::move(value));
}

}  // namespace quench::tool
