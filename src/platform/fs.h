#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnwick::platform {

// Joins path elements with the platform's separator and cleans the result
// (repeated separators, "." and ".." elements). Empty elements are skipped.
std::string JoinPath(std::initializer_list<std::string_view> parts);

// All but the last element of `path`, cleaned; "." when there is none.
std::string DirName(std::string_view path);

// Queries the status of `path`, following links. Only an absent file or
// directory gives an error that answers IsNotExist(); a parent that is not a
// directory, a link loop or a denied search is another error. A directory
// counts as existing.
ErrorOr<void> StatPath(const std::string& path);

// Reads the whole file, which must be a regular file of at most `max_bytes`.
// The file is opened without waiting (a FIFO or a device with no writer never
// holds the caller up) and its kind is checked before anything is read.
// Texts read like "open PATH: <reason>": a missing file gives an IsNotExist()
// error; a directory, FIFO or device gives "open PATH: not a regular file";
// a larger file gives "read PATH: file is larger than N bytes".
ErrorOr<std::string> ReadFile(const std::string& path, std::size_t max_bytes);

// Creates `path` and any missing parents with `mode` (before the umask).
ErrorOr<void> MakeDirs(const std::string& path, int mode = 0755);

// Saves `data` as the content of `path`.
//
// A symbolic link at `path` stays: the link is followed to its final target,
// which gets the new content. The bytes go to a temporary file beside that
// target (".NAME.tmp-XXXXXX"), are flushed to disk, and the temporary file is
// renamed over it, so a crash leaves either the old or the new file.
//
// Modes (POSIX): a new file gets `mode`. An existing regular file named by
// `path` itself keeps its mode, and, where the process may set them (root),
// its owner and group. A target reached through a link never gets a mode
// wider than `mode`, whatever the target had.
//
// When the directory refuses a new file (no write permission, a read-only
// mount) but the target itself can be written, it is rewritten in place
// instead. On Windows, a target that another program holds open without
// delete sharing (editors, indexers, virus scanners) is tried again for about
// two seconds, then rewritten in place; the content read back must match, or
// the save fails. Temporary files of this name older than a minute, left by
// a save that was killed, are removed. The target must be a regular file or
// absent.
ErrorOr<void> SaveFile(const std::string& path, std::string_view data, int mode = 0600);

// A save of SaveFile's kind whose room is made before its content is known:
// Prepare creates the temporary file beside the target (or, where SaveFile
// would rewrite in place, opens the target for writing) and reserves
// `reserve` bytes on the disk for it, so that a read-only folder, a full disk
// or a quota shows before anything is spent that the content cannot be had
// again without (a refresh token, for one). The target is not touched until
// Commit. A save that is never committed removes its temporary file.
class PendingSave {
 public:
  // Fails like SaveFile, naming `path`: "open PATH: Read-only file system",
  // "reserve PATH: No space left on device".
  static ErrorOr<PendingSave> Prepare(const std::string& path, std::size_t reserve,
                                      int mode = 0600);

  PendingSave(PendingSave&& other) noexcept;
  PendingSave& operator=(PendingSave&& other) noexcept;
  PendingSave(const PendingSave&) = delete;
  PendingSave& operator=(const PendingSave&) = delete;
  ~PendingSave();

  // Writes `data` and puts it in place as SaveFile does. Once only; content
  // longer than the reservation is written all the same, as far as the disk
  // allows.
  ErrorOr<void> Commit(std::string_view data);

  struct State;

 private:
  explicit PendingSave(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The file that `path` names once symbolic links at its end are followed,
// and whether there was one; `path` itself when there is none.
struct LinkedFile {
  std::string target;
  bool via_link = false;
};
ErrorOr<LinkedFile> FollowLinks(const std::string& path);

// Removes, whatever their age, the temporary files that saves of `path`
// (SaveFile, PendingSave) left beside its target when they were killed
// before their rename. Only for a caller that knows that no save of `path`
// is running now: one that holds the lock every saver of the file takes.
void RemoveSaveLeftovers(const std::string& path);

// Removes the file `path` itself; a link there is removed, not its target.
// A missing file gives an IsNotExist() error; a directory is refused.
ErrorOr<void> RemoveFile(const std::string& path);

}  // namespace tarnwick::platform
