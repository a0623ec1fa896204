// Files of a folder that someone else made, such as a skin: a name leads to a file there only
// when its real place, every link followed, lies inside the folder's own real place, so that
// neither a path nor a link in the folder reaches anything outside it.
#pragma once

#include <string>

namespace QV {

enum class FolderFile {
  kFound,
  kMissing,  // nothing has that name
  kRefused,  // a name or link that leads out of the folder, or to anything but a regular file
};

// The real path of the regular file `name` (relative to `folder`) in *path. Opens nothing, so a
// FIFO there cannot block; the file is then read with ReadRegularFile, which checks it again.
// With kRefused, *error says why.
FolderFile FindFileInFolder(const std::string& folder, const std::string& name, std::string* path,
                            std::string* error);

}  // namespace QV
