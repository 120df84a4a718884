// The framework's hot helpers against their floors, in pairs that do the
// same work: StringPrintf against snprintf into a fixed buffer; getkvData
// over a 10 000-record file against one linear scan of the same file
// (getline and the '=' of every line); gl_enum_parse against one linear scan
// of the same Lua string (a hash of every comma-separated piece, no table);
// a protected call into the scripts under the time limit against lua_pcall
// alone (both of an empty Lua function);
// one frame of the frame profile as the host records it (the frame, its six
// phases, a named and an unnamed script section, the heap counter) against
// the clock reads that the events' times take.
// scripts/bench reads the csv output and pairs NAME with NAME_floor.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

#include "glbinding/gl_support.h"
#include "platform/system.h"
#include "vrell/parse.h"
#include "vrell/profile.h"
#include "vrell/util.h"
#include "vrell/watchdog.h"

namespace {

void StringPrintf_(benchmark::State& state) {
  for (auto _ : state) {
    std::string s = StringPrintf("%s at %d,%d: %.3f", "sprite", 512, 384, 3.14159);
    benchmark::DoNotOptimize(s);
  }
}
void StringPrintf_floor(benchmark::State& state) {
  char buf[256];
  for (auto _ : state) {
    int n = snprintf(buf, sizeof buf, "%s at %d,%d: %.3f", "sprite", 512, 384, 3.14159);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(StringPrintf_);
BENCHMARK(StringPrintf_floor);

// Ten thousand records of three keys each, a comment and a blank line now
// and then, as a game's data file holds them.
const std::string& kvFile() {
  static const std::string path = [] {
    char name[] = "/tmp/bench-kvdata-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) abort();
    FILE* f = fdopen(fd, "w");
    for (int i = 0; i < 10000; ++i) {
      if (i % 100 == 0) fprintf(f, "# block %d\n\n", i / 100);
      fprintf(f, "sprite {\n  name=ball%d\n  x=%d\n  y=%d # centre\n}\n", i, i * 37 % 1024,
              i * 53 % 768);
    }
    fclose(f);
    return std::string(name);
  }();
  return path;
}

void getkvData_(benchmark::State& state) {
  const std::string& path = kvFile();
  for (auto _ : state) {
    std::ifstream in(path);
    kvData record;
    int records = 0;
    while (getkvData(in, record)) ++records;
    if (records != 10000) state.SkipWithError("wrong record count");
    benchmark::DoNotOptimize(records);
  }
}
void getkvData_floor(benchmark::State& state) {
  const std::string& path = kvFile();
  for (auto _ : state) {
    std::ifstream in(path);
    std::string line;
    size_t pairs = 0;
    while (std::getline(in, line))
      // A search of the line's own bytes, which needs no terminator.
      // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
      if (std::memchr(line.data(), '=', line.size())) ++pairs;
    if (pairs != 30000) state.SkipWithError("wrong pair count");
    benchmark::DoNotOptimize(pairs);
  }
}
BENCHMARK(getkvData_)->Unit(benchmark::kMillisecond);
BENCHMARK(getkvData_floor)->Unit(benchmark::kMillisecond);

// A name a script passes most often, and a mask of two names.
const char* const kEnumTexts[] = {"BLEND", "COLOR_BUFFER_BIT,DEPTH_BUFFER_BIT"};

lua_State* stateWith(const char* text) {
  lua_State* L = luaL_newstate();
  lua_pushstring(L, text);
  return L;
}

void gl_enum_parse_(benchmark::State& state) {
  lua_State* L = stateWith(kEnumTexts[state.range(0)]);
  for (auto _ : state) benchmark::DoNotOptimize(gl_enum_parse(L, 1));
  if (gl_enum_parse(L, 1) == GL_ENUM_NO_MATCH) state.SkipWithError("no match");
  lua_close(L);
}
void gl_enum_parse_floor(benchmark::State& state) {
  lua_State* L = stateWith(kEnumTexts[state.range(0)]);
  for (auto _ : state) {
    size_t length = 0;
    const char* text = lua_tolstring(L, 1, &length);
    uint32_t all = 0, h = 2166136261u;
    for (size_t i = 0; i < length; ++i) {
      if (text[i] == ',') {
        all |= h;
        h = 2166136261u;
      } else {
        h = (h ^ static_cast<unsigned char>(text[i])) * 16777619u;
      }
    }
    benchmark::DoNotOptimize(all | h);
  }
  lua_close(L);
}
BENCHMARK(gl_enum_parse_)->Arg(0)->Arg(1);
BENCHMARK(gl_enum_parse_floor)->Arg(0)->Arg(1);

// An empty Lua function and the state it is called on.
lua_State* stateWithEmptyFunction() {
  lua_State* L = luaL_newstate();
  if (luaL_loadstring(L, "return function() end") != 0 || lua_pcall(L, 0, 1, 0) != 0) abort();
  return L;
}

void limitedPcall_(benchmark::State& state) {
  // The limit on, so that the watchdog runs; long enough that it never
  // takes this program for a stuck game.
  FLAGS_scriptlimit = 1 << 20;
  lua_State* L = stateWithEmptyFunction();
  for (auto _ : state) {
    lua_pushvalue(L, 1);
    benchmark::DoNotOptimize(limitedPcall(L, 0, 0, 0));
  }
  lua_close(L);
}
void limitedPcall_floor(benchmark::State& state) {
  lua_State* L = stateWithEmptyFunction();
  for (auto _ : state) {
    lua_pushvalue(L, 1);
    benchmark::DoNotOptimize(lua_pcall(L, 0, 0, 0));
  }
  lua_close(L);
}
BENCHMARK(limitedPcall_);
BENCHMARK(limitedPcall_floor);

// The profile keeps its default number of frames, so that the ring is full
// and every frame recorded drops the oldest, as in a long run.
const std::string& profileFile() {
  static const std::string path = [] {
    char name[] = "/tmp/bench-profile-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) abort();
    close(fd);
    FLAGS_profile = name;
    FLAGS_profileframes = 3600;
    profile::start();
    return std::string(name);
  }();
  return path;
}

const char* const kPhases[] = {"input", "render", "swap", "pace", "UI_Loop", "gcstep"};

void profile_frame_(benchmark::State& state) {
  profileFile();
  const std::string named = "physics", unnamed = "#ffcc00";
  for (auto _ : state) {
    profile::Scope frame("frame");
    for (const char* phase : kPhases) {
      profile::Scope p(phase);
      if (phase[0] == 'U') {
        profile::begin(named);
        profile::end();
        profile::begin(unnamed);
        profile::end();
      }
    }
    profile::counter("Lua heap", 1234.5);
  }
}
void profile_frame_floor(benchmark::State& state) {
  // Two reads for each of the frame's nine events, one for the counter.
  for (auto _ : state)
    for (int i = 0; i < 19; ++i) benchmark::DoNotOptimize(System::GetTimeMicro());
}
BENCHMARK(profile_frame_);
BENCHMARK(profile_frame_floor);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(kvFile().c_str());
  // The profile is not written: the file only reserved its name.
  std::remove(profileFile().c_str());
  return 0;
}
