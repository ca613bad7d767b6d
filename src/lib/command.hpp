// The shape of one command call as it crosses the bridge, and of its answer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.hpp"

namespace quorvel {

using Json = nlohmann::json;
// JSON whose object keys keep the order they were added in, for answers
// whose key order is part of their format.
using OrderedJson = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// One call from the page. JSON form: `args` holds the argument object.
// Byte form: `body` holds the raw bytes and `headers` the "x-" headers, with
// names in lower case and values still percent-encoded as they travelled.
struct Call {
  std::string name;
  std::optional<Json> args;
  Bytes body;
  std::map<std::string, std::string> headers;

  bool is_json() const { return args.has_value(); }

  static Call json(std::string name, Json args) {
    Call call;
    call.name = std::move(name);
    call.args = std::move(args);
    return call;
  }
  static Call bytes(std::string name, Bytes body, std::map<std::string, std::string> headers = {}) {
    Call call;
    call.name = std::move(name);
    call.body = std::move(body);
    call.headers = std::move(headers);
    return call;
  }
};

// A JSON value already written as the compact text the shell sends: large
// answers made straight from files, with no Json value in between.
struct JsonText {
  std::string text;
};

// A successful answer: a JSON value (null for commands that only act), bytes,
// a JSON value with its keys in a fixed order, or JSON text.
using Answer = std::variant<Json, Bytes, OrderedJson, JsonText>;
using Outcome = Result<Answer>;

// Answers a call exactly once; safe to call from any thread.
using Reply = std::function<void(Outcome)>;

}  // namespace quorvel
