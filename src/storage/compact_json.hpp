// The fast reader of stored project documents: simdjson parses project.json
// and the document is written straight back as the compact JSON text that
// the bridge sends, byte for byte what parsing it into a Json value and
// dumping that would give (keys sorted by their bytes, the last of repeated
// keys kept, numbers in the same shortest form, the same escapes). Documents
// outside the common case (not an object, nested too deep, integers beyond
// 64 bits, a negative zero, anything simdjson refuses) are left to the
// general reader, so refusals and repairs keep their texts.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "storage/store.hpp"

namespace quorvel::storage {

// Reads project documents the fast way; keeps the parser's buffers from one
// document to the next (one reader per thread).
class CompactProjectReader {
 public:
  CompactProjectReader();
  ~CompactProjectReader();
  CompactProjectReader(const CompactProjectReader&) = delete;
  CompactProjectReader& operator=(const CompactProjectReader&) = delete;

  // Reads the project document at `path` and appends its compact text to
  // `out`, with the top-level key `id` set to `id` (replacing a stored one).
  // Answers false, with `out` as it was, when the file can't be read or the
  // document is not in the common case: the caller then reads it the
  // general way.
  bool append(const fs::path& path, std::string_view id, std::string& out);

  // The same for a document already in memory.
  bool append_text(std::string_view document, std::string_view id, std::string& out);

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

// `value` dumped as the bridge sends it (compact, invalid UTF-8 replaced).
std::string compact_dump(const Json& value);

}  // namespace quorvel::storage
