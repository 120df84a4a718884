/*
 * Applies the window flags at start and keeps later fullscreen switches in the settings file.
 * applyWindowFlags checks the filter flag, sets scaling and fullscreen, and stores the settings
 * file's path. It then registers keepChoice, which reads that path, as the fullscreen listener.
 * keepChoice rewrites the file through withFullscreenLine, which changes only a line that already
 * names the fullscreen flag.
 */
#include "vrell/window_settings.h"

#include <vector>

#include "glbinding/opengl.h"
#include "platform/log.h"
#include "platform/storage.h"
#include "platform/window.h"
#include "vrell/args.h"
#include "vrell/debug.h"

DEFINE_bool(fullscreen, false, "Start in desktop fullscreen (Alt+Enter or F11 switches)");
DEFINE_string(title, "", "The window's title (empty: the game's own)");
DEFINE_string(filter, "linear", "How the frame is scaled to the window: linear or nearest");

namespace {

std::string g_settings_file;

// The settings file is replaced as the kept data is (platform/storage): a
// crash or a power cut while it is written leaves the old choice or the new
// one, never a torn file.
void keepChoice(bool on) {
  size_t slash = g_settings_file.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : g_settings_file.substr(0, slash);
  std::string name =
      slash == std::string::npos ? g_settings_file : g_settings_file.substr(slash + 1);
  std::string text, why;
  // A file that cannot be read is left alone; no new one is created.
  if (storage::ReadFile(folder, name, &text, &why) != storage::ReadResult::kRead) return;
  std::string changed = withFullscreenLine(text, on);
  // Nothing is written when no line names the flag, or when the line already holds the choice.
  if (changed != text && !storage::WriteFile(folder, name, changed, &why))
    Logf("Cannot keep the fullscreen choice in %s: %s", g_settings_file.c_str(), why.c_str());
}

}  // namespace

std::string windowTitle(const std::string& given) {
  return FLAGS_title.empty() ? given : FLAGS_title;
}

void applyWindowFlags(const std::string& settings_file) {
  if (FLAGS_filter != "linear" && FLAGS_filter != "nearest") {
    Logf("Invalid value for filter: %s (linear or nearest)", FLAGS_filter.c_str());
    CHECK(0);
  }
  window()->SetSmoothScaling(FLAGS_filter == "linear");
  gl_frame_in_framebuffer = window()->IsScaled();
  window()->SetFullscreen(FLAGS_fullscreen);
  g_settings_file = settings_file;
  window()->SetFullscreenListener(keepChoice);
}

// A line sets the flag as the flags reader reads it: the text before '#',
// without the white space around it.
std::string withFullscreenLine(const std::string& text, bool on) {
  std::vector<std::string> lines;
  size_t begin = 0;
  // A final '\n' adds no empty line; the join below restores it.
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  static const char kSpace[] = " \t\r\f\v";
  // The scan runs backwards, so the last line naming the flag is the one changed.
  for (size_t i = lines.size(); i-- > 0;) {
    const std::string& line = lines[i];
    std::string flag = line.substr(0, line.find('#'));
    size_t first = flag.find_first_not_of(kSpace);
    if (first == std::string::npos) continue;
    size_t last = flag.find_last_not_of(kSpace);
    std::string item = flag.substr(first, last - first + 1);
    if (canonize(splitFlagText(item).name) != "fullscreen") continue;
    std::string result;
    for (size_t k = 0; k < lines.size(); ++k) {
      if (k == i)
        result +=
            line.substr(0, first) + (on ? "fullscreen" : "nofullscreen") + line.substr(last + 1);
      else
        result += lines[k];
      // text is not empty here, because a line was found in it.
      if (k + 1 < lines.size() || text.back() == '\n') result += '\n';
    }
    return result;
  }
  return text;
}
