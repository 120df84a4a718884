#include "vrell/profile.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <vector>

#include "platform/system.h"
#include "vrell/debug.h"

DEFINE_string(profile, "", "Write a frame profile to this file (Trace Event Format)");
DEFINE_int(profileframes, 3600, "How many of the last frames the profile keeps");

namespace profile {
namespace {

struct Event {
  int name;
  char ph;       // 'X' complete, 'C' counter, 'i' instant
  int64_t ts;    // microseconds of the host's clock
  int64_t dur;   // 'X': its length; -1 while it is open
  double value;  // 'C': the counter's value
};

// The frames kept, oldest first: each a frame event followed by what
// happened inside it, in the order the events began.
struct Recording {
  bool on = false;
  std::vector<std::string> names;
  std::unordered_map<std::string, int> ids;
  std::deque<std::vector<Event>> frames;
  std::vector<std::vector<Event>> spare;  // dropped frames' room, reused
  // The open events: their index in the newest frame, or -1 for one that
  // began outside a frame.
  std::vector<int> open;
  bool in_frame = false;
  int frame_name = -1;
  std::string failure_at;
};

Recording& rec() {
  static Recording* r = new Recording;
  return *r;
}

int64_t now() { return System::GetTimeMicro(); }

int idOf(const std::string& name) {
  Recording& r = rec();
  auto found = r.ids.find(name);
  if (found != r.ids.end()) return found->second;
  int id = static_cast<int>(r.names.size());
  r.names.push_back(name);
  r.ids.emplace(name, id);
  return id;
}

void beginId(int id) {
  Recording& r = rec();
  if (id == r.frame_name && !r.in_frame) {
    size_t keep = static_cast<size_t>(FLAGS_profileframes > 1 ? FLAGS_profileframes : 1);
    while (r.frames.size() >= keep) {
      r.spare.push_back(std::move(r.frames.front()));
      r.frames.pop_front();
    }
    r.frames.emplace_back();
    if (!r.spare.empty()) {
      r.frames.back().swap(r.spare.back());
      r.spare.pop_back();
      r.frames.back().clear();
    }
    r.in_frame = true;
  } else if (!r.in_frame) {
    r.open.push_back(-1);
    return;
  }
  std::vector<Event>& events = r.frames.back();
  r.open.push_back(static_cast<int>(events.size()));
  events.push_back(Event{id, 'X', now(), -1, 0});
}

// Ends the innermost open event at time t.
void endAt(int64_t t) {
  Recording& r = rec();
  if (r.open.empty()) return;
  int index = r.open.back();
  r.open.pop_back();
  if (index < 0) return;
  Event& e = r.frames.back()[static_cast<size_t>(index)];
  e.dur = t - e.ts;
  if (e.name == r.frame_name) r.in_frame = false;
}

// Whether text is well-formed UTF-8, so that its bytes can stand in a JSON
// string as they are.
bool isUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    int more = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (more < 0 || i + more >= text.size()) return false;
    for (int k = 1; k <= more; ++k)
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
    i += static_cast<size_t>(more) + 1;
  }
  return true;
}

// A JSON string: quotes, backslashes and control characters escaped, and
// the bytes of text that is not UTF-8 shown as the replacement character.
std::string quoted(const std::string& text) {
  bool utf8 = isUtf8(text);
  std::string q = "\"";
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      q += '\\';
      q += ch;
    } else if (c < 0x20) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\u%04x", c);
      q += esc;
    } else if (c >= 0x80 && !utf8) {
      q += "\\ufffd";
    } else {
      q += ch;
    }
  }
  return q + "\"";
}

void writeEvent(FILE* f, const Event& e, bool* first) {
  const std::string& name = rec().names[static_cast<size_t>(e.name)];
  fprintf(f, "%s\n{\"name\":%s,\"ph\":\"%c\",\"ts\":%" PRId64 ",\"pid\":1,\"tid\":1",
          *first ? "" : ",", quoted(name).c_str(), e.ph, e.ts);
  *first = false;
  if (e.ph == 'X') fprintf(f, ",\"dur\":%" PRId64, e.dur);
  if (e.ph == 'C') fprintf(f, ",\"args\":{\"KiB\":%.1f}", e.value);
  if (e.ph == 'i')
    fprintf(f, ",\"s\":\"t\",\"args\":{\"at\":%s}", quoted(rec().failure_at).c_str());
  fputs("}", f);
}

// Writes the frames kept, through a new file renamed over FILE, so that the
// file is always a whole profile.
void write() {
  Recording& r = rec();
  std::string part = FLAGS_profile + ".part";
  FILE* f = fopen(part.c_str(), "w");
  if (!f) {
    Logf("Cannot write the profile %s", part.c_str());
    return;
  }
  fputs("{\"traceEvents\":[", f);
  bool first = true;
  for (const std::vector<Event>& frame : r.frames)
    for (const Event& e : frame) writeEvent(f, e, &first);
  fputs("\n],\"displayTimeUnit\":\"ms\"}\n", f);
  bool ok = fflush(f) == 0 && !ferror(f);
  ok = fclose(f) == 0 && ok;
  if (!ok || rename(part.c_str(), FLAGS_profile.c_str()) != 0) {
    Logf("Cannot write the profile %s", FLAGS_profile.c_str());
    remove(part.c_str());
    return;
  }
  Logf("Wrote the profile %s (%zu frames)", FLAGS_profile.c_str(), r.frames.size());
}

void beginPhase(const char* name) { begin(name); }

// The failure road: the open events end here, an instant event marks the
// place, and the file is written.
void failed(const char* file, int line) {
  Recording& r = rec();
  if (!r.on) return;
  r.on = false;
  int64_t t = now();
  while (!r.open.empty()) endAt(t);
  if (r.frames.empty()) r.frames.emplace_back();
  char at[32];
  snprintf(at, sizeof at, ":%d", line);
  r.failure_at = file + std::string(at);
  r.frames.back().push_back(Event{idOf("failure"), 'i', t, 0, 0});
  write();
}

}  // namespace

bool on() { return rec().on; }

void start() {
  if (FLAGS_profile.empty()) return;
  Recording& r = rec();
  r.on = true;
  r.frame_name = idOf("frame");
  system()->SetPhaseMarks(beginPhase, end);
  setFailureHook(failed);
}

void begin(const char* name) {
  if (rec().on) beginId(idOf(name));
}

void begin(const std::string& name) {
  if (rec().on) beginId(idOf(name));
}

void end() {
  if (rec().on) endAt(now());
}

void counter(const char* name, double value) {
  Recording& r = rec();
  if (!r.on || !r.in_frame) return;
  r.frames.back().push_back(Event{idOf(name), 'C', now(), 0, value});
}

void finish() {
  Recording& r = rec();
  if (!r.on) return;
  r.on = false;
  int64_t t = now();
  while (!r.open.empty()) endAt(t);
  write();
}

}  // namespace profile
