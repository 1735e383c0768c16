// The web client carried inside the executable: every file under agent/web, embedded at
// build time (agent/web.cmake). Paths are relative to that folder, with "/" separators
// ("index.html", "desk/js/desk.js"). The data lives for the whole process.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct EmbeddedFile {
  std::string_view path;
  std::string_view data;
};

// All files, sorted by path.
std::span<const EmbeddedFile> embeddedFiles();
// The file at relPath, or null.
const EmbeddedFile* findEmbedded(std::string_view relPath);
// True when some file lies below the folder relPath ("" is the root).
bool isEmbeddedDir(std::string_view relPath);
// Names directly inside the folder relPath, sorted; sub-folders end in "/".
std::vector<std::string> listEmbeddedDir(std::string_view relPath);

namespace detail {
// Defined by the generated source.
extern const EmbeddedFile embeddedTable[];
extern const std::size_t embeddedTableSize;
}  // namespace detail

}  // namespace qv
