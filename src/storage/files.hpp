// Stored images, bibliography PDFs and plain file writes: the file commands
// of the project folder that the interface calls with ids or a path.
#pragma once

#include <string>

#include "lib/command.hpp"
#include "storage/store.hpp"

namespace quorvel::storage {

// Byte form: PNG bytes with the headers "x-root", "x-project", "x-image";
// stores them unchanged at the image's path.
Status write_image(const Call& call);
// The stored image's bytes, or "No se encontró la imagen: {error}".
Result<Bytes> read_image(const std::string& root, const std::string& project, const std::string& image);
// Removes the stored image; one that does not exist counts as removed.
Status delete_image(const std::string& root, const std::string& project, const std::string& image);
// Copies a stored image to another project or id, replacing the target.
Status copy_image(const std::string& root, const std::string& from_project, const std::string& from_image,
                  const std::string& to_project, const std::string& to_image);

// Byte form: PDF bytes with the headers "x-root", "x-project", "x-doc".
Status write_doc(const Call& call);
// The stored PDF's bytes, or "No se encontró el documento: {error}".
Result<Bytes> read_doc(const std::string& root, const std::string& project, const std::string& doc);
// Removes the stored PDF; one that does not exist counts as removed.
Status delete_doc(const std::string& root, const std::string& project, const std::string& doc);

// Byte form: writes the body to the path of the header "x-path" (an export
// the user saved through the save dialog).
Status write_file(const Call& call);
// What write_file does with the body: `bytes` written to the user's file at
// `path`, replaced whole or not at all where the folder allows it.
Status write_user_file(const fs::path& path, const Bytes& bytes);

}  // namespace quorvel::storage
