// The one cleaner for paths the page names below an author's folder: the
// library's disk mirror and the model folders inside it. The page keeps a copy
// (page/library/mirrorpath.js); both are checked against one case table
// (tests/data/mirror_paths.json).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vel {

// The parts of a relative path: colons and the characters " * < > ? | are
// removed, backslashes become slashes, the text is split at slashes, each
// part is trimmed of white space, and empty parts, "." and ".." are dropped.
// What is left can only name something below the folder it is joined onto.
std::vector<std::string> clean_rel_parts(std::string_view rel);

// The parts joined with "/" ("" when none is left).
std::string clean_rel_path(std::string_view rel);

// The mirror's sub-folder name: every \ / : * ? " < > | is removed, then every
// ".." (left to right). "" when nothing is left.
std::string clean_sub_name(std::string_view sub);

}  // namespace vel
