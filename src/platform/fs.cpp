/*
 * Runs both halves of a save together, reserving exactly the size of the data.
 */
#include "platform/fs.h"

namespace tarnwick::platform {

ErrorOr<void> SaveFile(const std::string& path, std::string_view data, int mode) {
  TW_ASSIGN_OR_RETURN(PendingSave save, PendingSave::Prepare(path, data.size(), mode));
  return save.Commit(data);
}

}  // namespace tarnwick::platform
