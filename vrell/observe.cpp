#include "vrell/observe.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#ifdef PLINKWELL_LUAJIT
#include "luajit.h"
#endif
}

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "platform/input.h"
#include "platform/log.h"
#include "vrell/args.h"
#include "vrell/debug.h"
#include "vrell/debug_911.h"
#include "vrell/init.h"
#include "vrell/replay_format.h"

DEFINE_string(record, "", "Write the recording of the run to this file as it goes");
DEFINE_string(replay, "", "Run the recorded session in this file again");
DEFINE_bool(replaystored, false, "Replay with the script texts stored in the recording");

namespace observe {
namespace {

#ifdef PLINKWELL_LUAJIT
const char kEngine[] = "luajit";
#else
const char kEngine[] = "lua51";
#endif

// The library functions whose results are recorded, by tag. The tags are
// part of the format: new ones go at the end.
enum Tag : uint32_t {
  kOsTime = 1,
  kOsClock,
  kOsDate,
  kOsGetenv,
  kOsTmpname,
  kOsExecute,
  kOsRemove,
  kOsRename,
  kIoRead,
  kIoOpen,
  kIoLines,
  kIoPopen,
  kPadStick,
  kKeepRead,
  kKeepWrite,
  kRequire,
  kSaved,
  kGlFirst,
  kGlLast = kGlFirst + 18,
  kTagCount
};
const char* const kTagNames[] = {
    "?",
    "os.time",
    "os.clock",
    "os.date",
    "os.getenv",
    "os.tmpname",
    "os.execute",
    "os.remove",
    "os.rename",
    "io.read",
    "io.open",
    "io.lines",
    "io.popen",
    "GetPadStick",
    "Keep_Read",
    "Keep_Write",
    "require",
    "a save (watch)",
    // The gl queries whose answers are the driver's: recorded, and at replay
    // answered from the recording without asking the driver. Left out: what
    // changes the driver's state as well as answering (GenLists,
    // GenTextures, RenderMode), the rendered pixels (ReadPixels,
    // GetTexImage: the replaying machine draws its own), and GetPointer
    // (an address).
    "gl.AreTexturesResident",
    "gl.Get",
    "gl.GetArray",
    "gl.GetConst",
    "gl.GetClipPlane",
    "gl.GetError",
    "gl.GetLight",
    "gl.GetMap",
    "gl.GetMaterial",
    "gl.GetPixelMap",
    "gl.GetPolygonStipple",
    "gl.GetString",
    "gl.GetTexEnv",
    "gl.GetTexGen",
    "gl.GetTexLevelParameter",
    "gl.GetTexParameter",
    "gl.IsEnabled",
    "gl.IsList",
    "gl.IsTexture",
};
static_assert(sizeof kTagNames / sizeof kTagNames[0] == kTagCount, "a name for every tag");
const char* tagName(uint32_t tag) {
  return tag < kTagCount ? kTagNames[tag] : "an unknown function";
}

// The flags that belong to the replaying side, not to the recorded run.
// (The files these write are the replaying user's to choose, never the
// recording's.)
const char* const kOwnFlags[] = {"record",    "replay", "replaystored", "report",
                                 "addr2line", "pacing", "profile",      "profileframes"};

struct State {
  bool replaying = false;
  replay::Writer writer;
  // Recording: the file of --record, the bytes written to it, the last flush.
  int record_fd = -1;
  size_t flushed = 0;
  std::chrono::steady_clock::time_point last_flush;
  // The last text stored for each script path, so that an unchanged one is
  // only referred to.
  std::map<std::string, std::string> last_text;
  std::set<std::string> assets_seen;
  // A mouse move is kept back until something else happens: moves with
  // nothing between them come down to the last one.
  bool mouse_pending = false;
  replay::Input mouse;
  // Replaying.
  std::string path;
  std::vector<replay::Record> records;
  size_t next = 0;
  bool recording_ended = false;  // it has its end record
  // Whether the heap's size can still be compared with the recorded one.
  // With LuaJIT never: its heap holds the JIT's traces and its string
  // buffer, which grow with things no recording holds (where the machine
  // code lies, what the library functions the replay does not call did
  // with the buffer). With Lua 5.1 until the first answer the recording
  // gives for a library function: the function that ran while recording
  // left garbage in the heap that the replay's answer does not.
#ifdef PLINKWELL_LUAJIT
  bool heap_comparable = false;
#else
  bool heap_comparable = true;
#endif
  // Both.
  uint32_t random_seed = 0;
  uint64_t vm_seed = 0;
  int64_t frame = 1;
  uint32_t lines = 0;
  bool any_lines = false;
  // The recorded arguments, for the scripts.
  std::vector<std::string> args;
  std::vector<const char*> argv;
};
State& st() {
  static State* s = new State;  // the failure road reads it until the end
  return *s;
}

// The end record of a failed run, made at start-up for the failure road.
char failed_end[8];
size_t failed_end_size = 0;

// ---------------------------------------------------------------------------
// Writing

replay::Writer& writer() {
  State& s = st();
  if (s.mouse_pending) {
    s.mouse_pending = false;
    s.writer.input(s.mouse);
  }
  return s.writer;
}

void writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void writePiece(const char* data, size_t size, void* fd) {
  writeAll(*static_cast<int*>(fd), data, size);
}

// The committed records [from, to) as one block, header first, in pieces.
// Async-signal-safe.
void writeBlock(int fd, size_t from, size_t to) {
  if (from >= to) return;
  char head[16];
  size_t n = replay::blockHeader(st().writer.chunks(), from, to, head);
  writeAll(fd, head, n);
  st().writer.chunks().forEach(from, to, writePiece, &fd);
}

// The failed run's end record as a block of its own. Async-signal-safe.
void writeFailedEnd(int fd) {
  char head[16];
  size_t n = replay::blockHeader(failed_end, failed_end_size, head);
  writeAll(fd, head, n);
  writeAll(fd, failed_end, failed_end_size);
}

void append(std::string* out, const char* data, size_t size) { out->append(data, size); }
void appendPiece(const char* data, size_t size, void* out) {
  append(static_cast<std::string*>(out), data, size);
}

// What was committed since the last flush, to the file of --record in one
// write(2): a run killed at any moment leaves whole blocks.
void flush() {
  State& s = st();
  size_t to = s.writer.committed();
  s.last_flush = std::chrono::steady_clock::now();
  if (s.record_fd < 0 || to == s.flushed) return;
  char head[16];
  size_t n = replay::blockHeader(s.writer.chunks(), s.flushed, to, head);
  std::string block(head, n);
  s.writer.chunks().forEach(s.flushed, to, appendPiece, &block);
  writeAll(s.record_fd, block.data(), block.size());
  s.flushed = to;
}

// The failure road: the file of --record gets what is left and the failed
// end. Async-signal-safe.
void finishAtFailure() {
  State& s = st();
  if (s.replaying || s.record_fd < 0) return;
  writeBlock(s.record_fd, s.flushed, s.writer.committed());
  writeFailedEnd(s.record_fd);
  s.flushed = s.writer.committed();
  close(s.record_fd);
  s.record_fd = -1;
}

// The failure road, after the dump: the recording beside it, in path + ".replay".
// Async-signal-safe.
char beside_path[64];
const char* writeBesideDump(const char* dump_path) {
  State& s = st();
  if (s.replaying) return nullptr;
  size_t n = strlen(dump_path);
  if (n + sizeof ".replay" > sizeof beside_path) return nullptr;
  // The second copy brings the terminator.
  memcpy(beside_path, dump_path, n);  // NOLINT(bugprone-not-null-terminated-result)
  memcpy(beside_path + n, ".replay", sizeof ".replay");
  int fd = open(beside_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  char head[32];
  writeAll(fd, head, replay::fileHeader(head));
  writeBlock(fd, 0, s.writer.committed());
  writeFailedEnd(fd);
  close(fd);
  return beside_path;
}

// ---------------------------------------------------------------------------
// Replaying

[[noreturn]] void endReplay(int status) {
  fflush(nullptr);
  _exit(status);
}

[[noreturn]] void refuse(const std::string& why) {
  Logf("Replay refused: %s", why.c_str());
  endReplay(255);
}

[[noreturn]] void diverged(const std::string& what) {
  Logf("Replay diverged at frame %lld: %s", static_cast<long long>(st().frame), what.c_str());
  endReplay(255);
}

// The next record, which must be of this kind (what names what the replay
// asks for). A recording cut off by its last flush ends the replay here.
const replay::Record& take(replay::Kind kind, const std::string& what) {
  State& s = st();
  if (s.next >= s.records.size()) {
    if (s.recording_ended)
      diverged("the replay asks for " + what + " after the recorded run ended");
    Logf("Replay finished: the recording ends at frame %lld (the recorded run was cut off there)",
         static_cast<long long>(s.frame));
    endReplay(0);
  }
  const replay::Record& r = s.records[s.next];
  if (r.kind != kind) {
    std::string has = replay::kindName(r.kind);
    if (r.kind == replay::Kind::kResult) has += std::string(" (") + tagName(r.result.tag) + ")";
    if (r.kind == replay::Kind::kEnd)
      has = "the run's end (status " + std::to_string(r.number) + ")";
    diverged("the replay asks for " + what + " where the recording has " + has);
  }
  ++s.next;
  return r;
}

// Gives the frame's recorded input: the happenings up to the next record of
// another kind. A happening may run the scripts, which take their own
// records meanwhile.
void feed() {
  State& s = st();
  if (s.next >= s.records.size() && !s.recording_ended) take(replay::Kind::kInput, "");
  while (s.next < s.records.size() && s.records[s.next].kind == replay::Kind::kInput) {
    const replay::Input& in = s.records[s.next++].input;
    InputHappening h;
    h.type = static_cast<InputHappening::Type>(in.type);
    h.key = in.key;
    h.character = in.character;
    h.x = in.x;
    h.y = in.y;
    input()->Apply(h);
  }
}

void tap(const InputHappening& h) {
  State& s = st();
  if (s.replaying) return;
  replay::Input in;
  in.type = static_cast<replay::Input::Type>(h.type);
  in.key = h.key;
  in.character = h.character;
  in.x = h.x;
  in.y = h.y;
  if (h.type == InputHappening::kMouse) {
    s.mouse_pending = true;
    s.mouse = in;
    return;
  }
  writer().input(in);
}

bool readFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return !in.bad();
}

// FNV-1a, 64 bits.
uint64_t hash64(const std::string& bytes) {
  uint64_t h = 14695981039346656037u;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211u;
  return h;
}

replay::Asset assetOnDisk(const std::string& path) {
  replay::Asset a;
  a.path = path;
  std::string bytes;
  if (!readFile(path, &bytes)) return a;
  a.found = true;
  a.size = bytes.size();
  a.hash = hash64(bytes);
  return a;
}

std::string flagText(const LinkageData& ld) {
  switch (ld.type) {
    case LINK_BOOL: return *ld.bool_link ? "true" : "false";
    case LINK_INT: return std::to_string(*ld.int_link);
    case LINK_FLOAT: {
      char text[32];
      snprintf(text, sizeof text, "%.9g", static_cast<double>(*ld.float_link));
      return text;
    }
    case LINK_STRING: return *ld.str_link;
  }
  return std::string();
}

bool ownFlag(const std::string& name) {
  for (const char* own : kOwnFlags)
    if (name == own) return true;
  return false;
}

void setFlag(const std::string& name, const std::string& value) {
  auto& registry = getLinkageSingleton();
  auto found = registry.find(name);
  if (found == registry.end() || ownFlag(name)) return;
  const LinkageData& ld = found->second;
  switch (ld.type) {
    case LINK_BOOL: *ld.bool_link = value == "true"; break;
    case LINK_INT: *ld.int_link = atoi(value.c_str()); break;
    case LINK_FLOAT: *ld.float_link = static_cast<float>(atof(value.c_str())); break;
    case LINK_STRING: *ld.str_link = value; break;
  }
}

void seedEngine(uint64_t seed) {
#ifdef PLINKWELL_LUAJIT
  luaJIT_setprngseed(seed);
#else
  (void)seed;  // Lua 5.1 hashes strings without a seed
#endif
}

void prepareRoad() {
  // kind, length 2, zigzag(255) as a varint
  failed_end[0] = static_cast<char>(replay::Kind::kEnd);
  failed_end[1] = 2;
  failed_end[2] = static_cast<char>(0xfe);
  failed_end[3] = 0x03;
  failed_end_size = 4;
  setRoadRecordingHook(finishAtFailure);
  setBesideDumpWriter(writeBesideDump);
}

void startRecording(int argc, const char** argv) {
  State& s = st();
  s.random_seed = static_cast<uint32_t>(time(nullptr));
  if (getrandom(&s.vm_seed, sizeof s.vm_seed, GRND_NONBLOCK) != sizeof s.vm_seed)
    s.vm_seed = static_cast<uint64_t>(time(nullptr)) * 6364136223846793005u +
                static_cast<uint64_t>(getpid());
  seedEngine(s.vm_seed);
  // Only for the benchmark that measures what recording costs: a run that
  // records nothing, and so leaves no recording beside a dump.
  if (const char* off = getenv("PLINKWELL_NORECORD"); off && *off) {
    s.writer.disable();
    return;
  }
  replay::Start start;
  start.engine = kEngine;
  start.vm_seed = s.vm_seed;
  start.random_seed = s.random_seed;
  for (const auto& f : getLinkageSingleton())
    if (!ownFlag(f.first)) start.flags.emplace_back(f.first, flagText(f.second));
  for (int i = 0; i < argc; ++i) start.args.push_back(argv[i]);
  s.writer.start(start);
  input()->SetTap(tap);
  prepareRoad();
  s.last_flush = std::chrono::steady_clock::now();
  if (FLAGS_record.empty()) return;
  s.record_fd = open(FLAGS_record.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (s.record_fd < 0) Logf("Cannot record to %s: %s", FLAGS_record.c_str(), strerror(errno));
  CHECK(s.record_fd >= 0);
  char head[32];
  writeAll(s.record_fd, head, replay::fileHeader(head));
  flush();
}

void startReplay(int* argc, const char*** argv) {
  State& s = st();
  s.replaying = true;
  s.path = FLAGS_replay;
  std::string bytes, why;
  if (!readFile(s.path, &bytes)) refuse(s.path + " cannot be read: " + strerror(errno));
  if (!replay::read(bytes, &s.records, &why)) refuse(s.path + " " + why);
  if (s.records.empty() || s.records[0].kind != replay::Kind::kStart)
    refuse(s.path + " holds no run (it does not begin with the run's start)");
  const replay::Start& start = s.records[0].start;
  if (start.engine != kEngine)
    refuse(s.path + " was recorded with " + start.engine + ", this program runs " + kEngine);
  s.next = 1;
  s.recording_ended = s.records.back().kind == replay::Kind::kEnd;
  // What is to be read and loaded must be what was: checked before the
  // first frame.
  std::set<std::string> checked;
  for (const replay::Record& r : s.records) {
    if (r.kind == replay::Kind::kScript && r.script.found && !FLAGS_replaystored) {
      std::string text;
      if (!readFile(r.script.path, &text) || text != r.script.text)
        refuse(r.script.path +
               " differs from the recording (--replaystored runs the recorded text)");
    }
    if (r.kind == replay::Kind::kAsset && checked.insert(r.asset.path).second) {
      replay::Asset now = assetOnDisk(r.asset.path);
      if (now.found != r.asset.found || now.size != r.asset.size || now.hash != r.asset.hash)
        refuse(r.asset.path + " differs from the recording");
    }
  }
  for (const auto& f : start.flags) setFlag(f.first, f.second);
  s.args = start.args;
  for (const std::string& a : s.args) s.argv.push_back(a.c_str());
  s.argv.push_back(nullptr);
  *argc = static_cast<int>(s.args.size());
  *argv = s.argv.data();
  s.random_seed = start.random_seed;
  s.vm_seed = start.vm_seed;
  seedEngine(s.vm_seed);
  input()->SetFeed(feed);
  // A crash from a player's machine replays where there is no display too.
  if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY") && !getenv("SDL_VIDEODRIVER"))
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
  Logf("Replaying %s", s.path.c_str());
}

// After the flags: record, or read the recording and take the recorded
// flags and arguments.
void startObserving(int* argc, const char*** argv) {
  if (!FLAGS_replay.empty())
    startReplay(argc, argv);
  else
    startRecording(*argc, *argv);
}

InitterRegister start_register(startObserving, 5);

// ---------------------------------------------------------------------------
// Values between the scripts and the recording

replay::Value toValue(lua_State* L, int index) {
  replay::Value v;
  switch (lua_type(L, index)) {
    case LUA_TBOOLEAN:
      v.type = lua_toboolean(L, index) ? replay::Value::kTrue : replay::Value::kFalse;
      break;
    case LUA_TNUMBER:
      v.type = replay::Value::kNumber;
      v.number = lua_tonumber(L, index);
      break;
    case LUA_TSTRING: {
      size_t n;
      const char* p = lua_tolstring(L, index, &n);
      v.type = replay::Value::kString;
      v.text.assign(p, n);
      break;
    }
    case LUA_TTABLE: {
      v.type = replay::Value::kTable;
      int t = index < 0 ? lua_gettop(L) + index + 1 : index;
      lua_pushnil(L);
      while (lua_next(L, t)) {
        v.table.emplace_back(toValue(L, -2), toValue(L, -1));
        lua_pop(L, 1);
      }
      break;
    }
    default: break;  // nothing else comes from these functions
  }
  return v;
}

void pushValue(lua_State* L, const replay::Value& v) {
  switch (v.type) {
    case replay::Value::kNil: lua_pushnil(L); break;
    case replay::Value::kFalse: lua_pushboolean(L, 0); break;
    case replay::Value::kTrue: lua_pushboolean(L, 1); break;
    case replay::Value::kNumber: lua_pushnumber(L, v.number); break;
    case replay::Value::kString: lua_pushlstring(L, v.text.data(), v.text.size()); break;
    case replay::Value::kTable:
      lua_createtable(L, 0, static_cast<int>(v.table.size()));
      for (const auto& kv : v.table) {
        pushValue(L, kv.first);
        pushValue(L, kv.second);
        if (lua_isnil(L, -2))
          lua_pop(L, 2);
        else
          lua_rawset(L, -3);
      }
      break;
  }
}

void recordResult(uint32_t tag, bool raised, lua_State* L, int first, int last) {
  replay::Result r;
  r.tag = tag;
  r.raised = raised;
  for (int i = first; i <= last; ++i) r.values.push_back(toValue(L, i));
  writer().result(r);
}

const replay::Result& takeResult(uint32_t tag) {
  st().heap_comparable = false;
  const replay::Record& r =
      take(replay::Kind::kResult, std::string("the result of ") + tagName(tag));
  if (r.result.tag != tag)
    diverged(std::string("the scripts call ") + tagName(tag) + " where the recording has " +
             tagName(r.result.tag));
  return r.result;
}

// The error of a failed call on top: an argument check's message names
// the function as the scripts called it, and with the call made from here
// it would name none ('?'). Raised with the function's own name instead.
int raiseNamed(lua_State* L, uint32_t tag) {
  size_t len;
  const char* text = lua_tolstring(L, -1, &len);
  const char* marker = text ? strstr(text, " to '?'") : nullptr;
  if (marker) {
    const char* dot = strchr(tagName(tag), '.');
    std::string fixed(text, static_cast<size_t>(marker - text));
    fixed += std::string(" to '") + (dot ? dot + 1 : tagName(tag)) + "'" + (marker + 7);
    lua_pop(L, 1);
    lua_pushlstring(L, fixed.data(), fixed.size());
  }
  return lua_error(L);
}

// A protected call of the original, under upvalue 1, with the arguments on
// the stack; true when it returned, else its error is on top.
bool callOriginal(lua_State* L) {
  int n = lua_gettop(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  return lua_pcall(L, n, LUA_MULTRET, 0) == 0;
}

// Room made on the script stack at the start of every function here, in
// recording and replay alike: what the calls inside need (a nested call's
// frame, its arguments and results) then never grows the stack, which is
// part of the heap whose size each frame's checksum holds, so the stack
// grows the same way whether the original ran or the recording answered.
constexpr int kStackRoom = 64;

// The replayed values of a result, or its error raised.
int pushResult(lua_State* L, const replay::Result& r) {
  if (r.raised) {
    if (r.values.empty())
      lua_pushnil(L);
    else
      pushValue(L, r.values[0]);
    return raiseNamed(L, r.tag);
  }
  for (const replay::Value& v : r.values) pushValue(L, v);
  return static_cast<int>(r.values.size());
}

// The result a replay hands out through pushCurrent.
const replay::Result* current_result = nullptr;
int pushCurrent(lua_State* L) {
  lua_settop(L, 0);
  return pushResult(L, *current_result);
}

// The functions whose whole result is a few values: recorded as returned,
// replayed without calling them (so os.execute, os.remove, os.rename and
// os.tmpname do nothing then). The replay hands the recorded values out
// through a protected call of pushCurrent (upvalue 3) with the same
// arguments, as the recording called the original: the script stack then
// grows as it grew, and the heap's size, part of each frame's checksum,
// stays the same.
int observedValues(lua_State* L) {
  lua_checkstack(L, kStackRoom);
  uint32_t tag = static_cast<uint32_t>(lua_tointeger(L, lua_upvalueindex(2)));
  const bool replaying = st().replaying;
  if (replaying) current_result = &takeResult(tag);
  int n = lua_gettop(L);
  lua_pushvalue(L, lua_upvalueindex(replaying ? 3 : 1));
  lua_insert(L, 1);
  int status = lua_pcall(L, n, LUA_MULTRET, 0);
  if (!replaying) recordResult(tag, status != 0, L, status ? -1 : 1, status ? -1 : lua_gettop(L));
  if (status != 0) return raiseNamed(L, tag);
  return lua_gettop(L);
}

// The stream of a file handle of the io library: both engines keep it as
// the first field of the handle's userdata.
FILE* handleStream(lua_State* L, int index) {
  void* u = lua_touserdata(L, index);
  return u ? *static_cast<FILE**>(u) : nullptr;
}

// A new handle over an anonymous file holding text (io.tmpfile, under
// upvalue 2), on the stack; false when none could be made.
bool pushMemoryHandle(lua_State* L, const std::string& text) {
  lua_pushvalue(L, lua_upvalueindex(2));
  lua_call(L, 0, 1);
  FILE* f = handleStream(L, -1);
  if (!f) return false;
  if (!text.empty()) fwrite(text.data(), 1, text.size(), f);
  rewind(f);
  return true;
}

bool readsOnly(const char* mode) { return mode[0] == 'r'; }

// io.open: a file opened for reading is read whole and its text recorded;
// the replay hands out a handle over that text. One opened for writing
// gets, at replay, a handle whose writes go nowhere.
int observedOpen(lua_State* L) {
  lua_checkstack(L, kStackRoom);
  const char* mode = luaL_optstring(L, 2, "r");
  const char* name = luaL_checkstring(L, 1);
  if (st().replaying) {
    const replay::Result& r = takeResult(kIoOpen);
    if (r.raised || r.values.empty() || r.values[0].type != replay::Value::kString)
      return pushResult(L, r);
    const std::string text = r.values.size() > 1 ? r.values[1].text : std::string();
    lua_settop(L, 0);
    pushMemoryHandle(L, text);
    return 1;
  }
  std::string file(name);
  bool reading = readsOnly(mode);
  if (!callOriginal(L)) {
    recordResult(kIoOpen, true, L, -1, -1);
    return raiseNamed(L, kIoOpen);
  }
  int n = lua_gettop(L);
  if (lua_isnil(L, 1)) {
    recordResult(kIoOpen, false, L, 1, n);
    return n;
  }
  replay::Result r;
  r.tag = kIoOpen;
  replay::Value how;
  how.type = replay::Value::kString;
  how.text = reading ? "r" : "w";
  r.values.push_back(how);
  if (reading) {
    replay::Value text;
    text.type = replay::Value::kString;
    readFile(file, &text.text);
    r.values.push_back(text);
  }
  writer().result(r);
  return n;
}

// The original under upvalue 1, called with the arguments as they are: for
// the standard input, which is not recorded.
int callUnobserved(lua_State* L) {
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

// io.lines(name): the file's text recorded; the replay iterates over it.
// io.lines() of the standard input is left as it is.
int observedLines(lua_State* L) {
  lua_checkstack(L, kStackRoom);
  if (lua_isnoneornil(L, 1)) return callUnobserved(L);
  std::string file = luaL_checkstring(L, 1);
  if (st().replaying) {
    const replay::Result& r = takeResult(kIoLines);
    if (r.raised || r.values.empty()) return pushResult(L, r);
    lua_settop(L, 0);
    if (!pushMemoryHandle(L, r.values[0].text)) return 1;  // nil, why
    lua_getfield(L, -1, "lines");
    lua_insert(L, -2);
    lua_call(L, 1, 1);
    return 1;
  }
  if (!callOriginal(L)) {
    recordResult(kIoLines, true, L, -1, -1);
    return raiseNamed(L, kIoLines);
  }
  replay::Result r;
  r.tag = kIoLines;
  replay::Value text;
  text.type = replay::Value::kString;
  readFile(file, &text.text);
  r.values.push_back(text);
  writer().result(r);
  return lua_gettop(L);
}

// io.popen: a command read from runs to its end at once and its output is
// recorded, and the scripts read that output from a handle (so the replay,
// which runs nothing, hands out the same). A command written to gets the
// writes while recording; at replay the writes go nowhere.
int observedPopen(lua_State* L) {
  lua_checkstack(L, kStackRoom);
  const char* command = luaL_checkstring(L, 1);
  const char* mode = luaL_optstring(L, 2, "r");
  bool reading = readsOnly(mode);
  if (st().replaying) {
    const replay::Result& r = takeResult(kIoPopen);
    if (r.raised || r.values.empty() || r.values[0].type != replay::Value::kString)
      return pushResult(L, r);
    lua_settop(L, 0);
    pushMemoryHandle(L, r.values.size() > 1 ? r.values[1].text : std::string());
    return 1;
  }
  replay::Result r;
  r.tag = kIoPopen;
  replay::Value how;
  how.type = replay::Value::kString;
  how.text = reading ? "r" : "w";
  if (!reading) {
    if (!callOriginal(L)) {
      recordResult(kIoPopen, true, L, -1, -1);
      return raiseNamed(L, kIoPopen);
    }
    if (lua_isnil(L, 1)) {
      recordResult(kIoPopen, false, L, 1, lua_gettop(L));
      return lua_gettop(L);
    }
    r.values.push_back(how);
    writer().result(r);
    return lua_gettop(L);
  }
  fflush(nullptr);
  FILE* p = popen(command, "r");
  if (!p) {
    int e = errno;
    lua_settop(L, 0);
    lua_pushnil(L);
    lua_pushfstring(L, "%s: %s", command, strerror(e));
    lua_pushinteger(L, e);
    recordResult(kIoPopen, false, L, 1, 3);
    return 3;
  }
  replay::Value output;
  output.type = replay::Value::kString;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) output.text.append(buffer, n);
  pclose(p);
  r.values.push_back(how);
  r.values.push_back(output);
  writer().result(r);
  lua_settop(L, 0);
  pushMemoryHandle(L, output.text);
  return 1;
}

// io.input(name) and io.output(name) open the file through the observed
// io.open (upvalue 2) in mode, so that a replay reads the recorded text and
// writes nowhere; a handle, or no argument, goes to the original (upvalue
// 1) as it is.
int setDefaultFile(lua_State* L, const char* mode) {
  lua_checkstack(L, kStackRoom);
  if (!lua_isnoneornil(L, 1) && lua_isstring(L, 1)) {
    lua_settop(L, 1);
    lua_pushvalue(L, lua_upvalueindex(2));
    lua_pushvalue(L, 1);
    lua_pushstring(L, mode);
    lua_call(L, 2, 2);
    // The same words as the library's own: "NAME: reason".
    if (lua_isnil(L, -2)) return luaL_argerror(L, 1, lua_tostring(L, -1));
    lua_pop(L, 1);
    lua_replace(L, 1);
  }
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

int observedInput(lua_State* L) { return setDefaultFile(L, "r"); }
int observedOutput(lua_State* L) { return setDefaultFile(L, "w"); }

// Replaces table[name] (the table on top) with fn: the original under
// upvalue 1, extra (a tag, or the function table[extra_field]) under
// upvalue 2, and pushCurrent under upvalue 3, made once here.
void replace(lua_State* L, const char* name, lua_CFunction fn, int extra_tag,
             const char* extra_field) {
  lua_getfield(L, -1, name);
  if (extra_field)
    lua_getfield(L, -2, extra_field);
  else
    lua_pushinteger(L, extra_tag);
  lua_pushcfunction(L, pushCurrent);
  lua_pushcclosure(L, fn, 3);
  lua_setfield(L, -2, name);
}

}  // namespace

bool replaying() { return st().replaying; }

uint32_t randomSeed() { return st().random_seed; }

int loadScript(lua_State* L, const char* path, const char* mode) {
  State& s = st();
  // Made at the first load in a replay too: a state takes its memory from
  // the engine's allocator, whose addresses must follow the same steps in
  // the recorded run and in its replay.
  static lua_State* scratch = luaL_newstate();
  replay::Script script;
  if (s.replaying) {
    const replay::Record& r = take(replay::Kind::kScript, std::string("the script ") + path);
    if (r.script.path != path)
      diverged(std::string("the replay reads ") + path + " where the recording reads " +
               r.script.path);
    script = r.script;
  } else {
    script.path = path;
    script.found = readFile(path, &script.text);
    if (!script.found) {
      script.text.clear();
      // The loader's own words for a file it cannot open, from a state of
      // its own: what the loader leaves in the scripts' heap (the chunk
      // name) would make it differ from the replay's.
      if (luaL_loadfile(scratch, path) != 0)
        script.message = lua_tostring(scratch, -1);
      else
        script.message = std::string("cannot open ") + path;
      lua_settop(scratch, 0);
    }
    auto last = s.last_text.find(path);
    bool same = script.found && last != s.last_text.end() && last->second == script.text;
    writer().script(script, same);
    if (script.found) s.last_text[path] = script.text;
  }
  if (!script.found) {
    lua_pushlstring(L, script.message.data(), script.message.size());
    return LUA_ERRFILE;
  }
  // As luaL_loadfile: a first line beginning with '#' is left out, and its
  // line kept, so that line numbers stay.
  const std::string& text = script.text;
  std::string chunk;
  const char* data = text.data();
  size_t size = text.size();
  if (size > 0 && text[0] == '#') {
    size_t eol = text.find('\n');
    chunk = "\n" + (eol == std::string::npos ? std::string() : text.substr(eol + 1));
    data = chunk.data();
    size = chunk.size();
  }
  std::string name = std::string("@") + path;
#ifdef PLINKWELL_LUAJIT
  return luaL_loadbufferx(L, data, size, name.c_str(), mode);
#else
  (void)mode;
  return luaL_loadbuffer(L, data, size, name.c_str());
#endif
}

void asset(const std::string& path) {
  State& s = st();
  if (!s.assets_seen.insert(path).second) return;
  if (s.replaying) {
    const replay::Record& r = take(replay::Kind::kAsset, "the data file " + path);
    if (r.asset.path != path)
      diverged("the replay loads " + path + " where the recording loads " + r.asset.path);
    return;
  }
  writer().asset(assetOnDisk(path));
}

int elapsed(int live) {
  if (st().replaying) return static_cast<int>(take(replay::Kind::kTime, "the frame's time").number);
  writer().time(live);
  return live;
}

void printed(const std::string& line) {
  State& s = st();
  s.any_lines = true;
  uint32_t h = s.lines ? s.lines : 2166136261u;
  for (unsigned char c : line) h = (h ^ c) * 16777619u;
  s.lines = (h ^ '\n') * 16777619u;
}

void frameEnd(lua_State* state) {
  State& s = st();
  replay::Frame f;
  f.lines = s.any_lines ? (s.lines ? s.lines : 1) : 0;
  if (state)
    f.heap = int64_t{lua_gc(state, LUA_GCCOUNT, 0)} * 1024 + lua_gc(state, LUA_GCCOUNTB, 0);
  s.lines = 0;
  s.any_lines = false;
  if (s.replaying) {
    const replay::Frame& want = take(replay::Kind::kFrame, "the frame's end").frame;
    if (want.lines != f.lines)
      diverged("the lines the scripts printed differ from the recorded ones");
    if (s.heap_comparable && want.heap != f.heap)
      diverged("the script heap holds " + std::to_string(f.heap) +
               " bytes where the recording has " + std::to_string(want.heap));
  } else {
    writer().frame(f);
    if (std::chrono::steady_clock::now() - s.last_flush >= std::chrono::seconds(1)) flush();
  }
  ++s.frame;
}

void ended() {
  State& s = st();
  if (s.replaying) {
    const replay::Record& r = take(replay::Kind::kEnd, "the run's end");
    if (r.number != 0)
      diverged("the replay ends normally where the recorded run ended with status " +
               std::to_string(r.number));
    return;
  }
  writer().endRun(0);
  flush();
  if (s.record_fd >= 0) close(s.record_fd);
  s.record_fd = -1;
}

void wrapLibraries(lua_State* L) {
  lua_getglobal(L, "os");
  replace(L, "time", observedValues, kOsTime, nullptr);
  replace(L, "clock", observedValues, kOsClock, nullptr);
  replace(L, "date", observedValues, kOsDate, nullptr);
  replace(L, "getenv", observedValues, kOsGetenv, nullptr);
  replace(L, "tmpname", observedValues, kOsTmpname, nullptr);
  replace(L, "execute", observedValues, kOsExecute, nullptr);
  replace(L, "remove", observedValues, kOsRemove, nullptr);
  replace(L, "rename", observedValues, kOsRename, nullptr);
  lua_pop(L, 1);
  lua_getglobal(L, "io");
  replace(L, "read", observedValues, kIoRead, nullptr);
  replace(L, "open", observedOpen, 0, "tmpfile");
  replace(L, "lines", observedLines, 0, "tmpfile");
  replace(L, "popen", observedPopen, 0, "tmpfile");
  // After open: they open through the observed one.
  replace(L, "input", observedInput, 0, "open");
  replace(L, "output", observedOutput, 0, "open");
  lua_pop(L, 1);
  lua_getglobal(L, "gl");
  for (uint32_t tag = kGlFirst; tag <= kGlLast; ++tag)
    replace(L, kTagNames[tag] + 3, observedValues, static_cast<int>(tag), nullptr);
  lua_pop(L, 1);
}

bool hostAnswer(lua_State* state, const char* function, bool (*live)(lua_State*)) {
  lua_checkstack(state, kStackRoom);
  uint32_t tag = 0;
  for (uint32_t t = 1; t < kTagCount; ++t)
    if (strcmp(kTagNames[t], function) == 0) tag = t;
  CHECK(tag != 0, "%s is not a function whose answers are recorded", function);
  if (st().replaying) {
    const replay::Result& r = takeResult(tag);
    for (const replay::Value& v : r.values) pushValue(state, v);
    return !r.raised;
  }
  int top = lua_gettop(state);
  bool ok = live(state);
  recordResult(tag, !ok, state, top + 1, lua_gettop(state));
  return ok;
}

std::string savedScripts(const std::string& live) {
  State& s = st();
  if (s.replaying) {
    // Only this call records a save, so a save next in the recording is
    // this frame's.
    bool next_is_save = s.next < s.records.size() &&
                        s.records[s.next].kind == replay::Kind::kResult &&
                        s.records[s.next].result.tag == kSaved;
    if (!next_is_save) return std::string();
    const replay::Result& r = takeResult(kSaved);
    return r.values.empty() ? std::string() : r.values[0].text;
  }
  if (live.empty()) return live;
  replay::Result r;
  r.tag = kSaved;
  r.values.resize(1);
  r.values[0].type = replay::Value::kString;
  r.values[0].text = live;
  writer().result(r);
  return live;
}

void padStick(float* x, float* y) {
  if (st().replaying) {
    const replay::Result& r = takeResult(kPadStick);
    *x = r.values.size() > 0 ? static_cast<float>(r.values[0].number) : 0;
    *y = r.values.size() > 1 ? static_cast<float>(r.values[1].number) : 0;
    return;
  }
  input()->GetPadStick(x, y);
  replay::Result r;
  r.tag = kPadStick;
  r.values.resize(2);
  r.values[0].type = r.values[1].type = replay::Value::kNumber;
  r.values[0].number = *x;
  r.values[1].number = *y;
  writer().result(r);
}

}  // namespace observe
