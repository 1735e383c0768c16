/*
 * Answers lookups in the embedded tree, a table sorted by path. Files are found by binary search,
 * and folders exist only as the shared prefixes of file paths.
 */
#include "net/web_tree.h"

#include <algorithm>

namespace qv {

std::span<const EmbeddedFile> embeddedFiles() {
  return {detail::embeddedTable, detail::embeddedTableSize};
}

const EmbeddedFile* findEmbedded(std::string_view relPath) {
  auto files = embeddedFiles();
  // lower_bound depends on that sort, and the match must be exact, so a folder path such as "desk"
  // finds nothing.
  auto it = std::lower_bound(files.begin(), files.end(), relPath,
                             [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  if (it == files.end() || it->path != relPath) return nullptr;
  return &*it;
}

namespace {
std::string dirPrefix(std::string_view relPath) {
  std::string prefix(relPath);
  // "desk" and "desk/" both become "desk/", while "" stays "" so the root matches every path.
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  return prefix;
}
}  // namespace

bool isEmbeddedDir(std::string_view relPath) {
  const std::string prefix = dirPrefix(relPath);
  auto files = embeddedFiles();
  auto it = std::lower_bound(files.begin(), files.end(), std::string_view(prefix),
                             [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  // Every path that starts with the prefix sorts at or just after it, so checking the first
  // candidate is enough.
  return it != files.end() && it->path.starts_with(prefix);
}

std::vector<std::string> listEmbeddedDir(std::string_view relPath) {
  const std::string prefix = dirPrefix(relPath);
  std::vector<std::string> names;
  for (const auto& f : embeddedFiles()) {
    if (!f.path.starts_with(prefix)) continue;
    std::string_view rest = f.path.substr(prefix.size());
    auto slash = rest.find('/');
    // With prefix "desk/", "desk/js/desk.js" yields "js/" and "desk/index.html" yields
    // "index.html"; the check below skips consecutive repeats cheaply.
    std::string name(slash == std::string_view::npos ? rest : rest.substr(0, slash + 1));
    if (names.empty() || names.back() != name) names.push_back(std::move(name));
  }
  // The sort and unique give the sorted, duplicate-free list the header promises.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace qv
