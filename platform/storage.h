// Small files kept between runs, in a folder of their own.
//
// Rules of this layer:
// - A write replaces the whole file, atomically and durably: the text goes
//   into a temporary file in the same folder, which is flushed to the disk
//   (fsync), renamed over the old file, and then the folder itself is flushed
//   so that the rename survives a power cut. At any moment a reader, or the
//   next run after a crash, a SIGKILL or a power cut, finds either the old
//   text or the new one: never a torn, empty or missing file.
// - The temporary file is "." + name + "~" + the writer's process id. A
//   writer killed midway leaves it behind; the next successful write of the
//   same name removes those of processes that no longer exist.
// - A new file is made readable and writable by its owner only; a file that
//   is replaced keeps its permission bits. Folders this layer makes get mode
//   0700.
// - Every failure comes back as the system's reason (strerror), with the step
//   that failed; a failed write leaves the old file as it was.
// - These functions take a folder and a plain file name; they do not check
//   the name (the callers confine names to the folder).
#pragma once
#include <string>

namespace storage {

// The user's data folder: $XDG_DATA_HOME when it is set to an absolute path,
// else $HOME/.local/share (HOME from the password database when it is not
// set). Empty when none of them is known.
std::string UserDataFolder();

// Makes folder and every missing folder above it (mode 0700). False, with
// the reason in *why, when one cannot be made or is not a folder.
bool MakeFolders(const std::string& folder, std::string* why);

// Replaces folder/name with text atomically and durably (see above); makes
// the folder when it is missing. False, with the reason in *why, when the
// new text could not be made safe: folder/name then still holds what it
// held, unless only the last step, the flush of the folder, failed (the new
// text is then in place, but a power cut might bring the old one back).
bool WriteFile(const std::string& folder, const std::string& name, const std::string& text,
               std::string* why);

enum class ReadResult { kRead, kMissing, kFailed };

// Reads folder/name whole into *text. kMissing when there is no such file
// (or no such folder); kFailed, with the reason in *why, when it cannot be
// read.
ReadResult ReadFile(const std::string& folder, const std::string& name, std::string* text,
                    std::string* why);

}  // namespace storage
