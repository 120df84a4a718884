// Command-line flags and the settings file.
//
// A flag is defined once, at namespace scope, in any source file:
//
//   DEFINE_bool(report, true, "Attempt to report errors");
//
// and declared where else it is read:
//
//   DECLARE_bool(report);
//
// The flags initialiser (initFlagSpawner, priority 0) fills every flag at
// start-up: the default first, then the lines of the settings file, then the
// leading "--" arguments of the command line, which it removes.
#pragma once
#include <stdint.h>

#include <functional>
#include <list>
#include <map>
#include <string>

// Where a flag's current value came from.
enum FlagSource : int32_t {
  FLAGSOURCE_DEFAULT = 0,
  FLAGSOURCE_FILE = 1,
  FLAGSOURCE_COMMANDLINE = 2,
};

enum {
  LINK_NONE = -1,
  LINK_BOOL = 0,
  LINK_STRING = 1,
  LINK_INT = 2,
  LINK_FLOAT = 3,
};

// The registry record of one flag. Owns its two strings, none of the
// variables it points to.
struct LinkageData {
  int32_t type = LINK_NONE;
  std::string description;
  FlagSource* source = nullptr;

  std::string default_str;
  int32_t default_int = 0;
  bool default_bool = false;
  float default_float = 0;

  std::string* str_link = nullptr;
  int* int_link = nullptr;
  bool* bool_link = nullptr;
  float* float_link = nullptr;
};

// The registries, created on first use so that registration objects in any
// source file may reach them during static initialisation.
std::map<std::string, LinkageData>& getLinkageSingleton();
std::list<std::function<void()>>& getMassageSingleton();

// The letters of name, lower-cased; everything else dropped.
std::string canonize(const std::string& name);

// A flag text (a line of the settings file, or an argument without its
// "--") taken apart: a leading "no" (in any case, whatever follows), the
// rest after it, the name before the first '=' of the rest, and the value
// after that '=' when there is one.
struct FlagText {
  bool no_form = false;
  std::string rest, name;
  bool has_value = false;
  std::string value;
};
FlagText splitFlagText(const std::string& text);

// Registers one flag under canonize(name); a later registration of the same
// key replaces the earlier one.
class ARGS_LinkageObject {
 public:
  ARGS_LinkageObject(const char* name, bool* var, FlagSource* source, bool def,
                     const char* description);
  ARGS_LinkageObject(const char* name, int* var, FlagSource* source, int def,
                     const char* description);
  ARGS_LinkageObject(const char* name, float* var, FlagSource* source, float def,
                     const char* description);
  ARGS_LinkageObject(const char* name, std::string* var, FlagSource* source, const std::string& def,
                     const char* description);
  ~ARGS_LinkageObject() {}

  ARGS_LinkageObject(const ARGS_LinkageObject&) = delete;
  ARGS_LinkageObject& operator=(const ARGS_LinkageObject&) = delete;
};

// Functions run on a flag variable after all flags have been filled.
class ARGS_Massager {
 public:
  template <typename T>
  static void real_worker(T* variable, void (*fn)(T*)) {
    getMassageSingleton().push_back([variable, fn]() { fn(variable); });
  }
};

// The settings of the flags initialiser.
void setInitFlagFile(const std::string& path);
void setInitFlagIgnore(int count);

// Fills every flag and removes the consumed "--" arguments from the command
// line. Every failure is fatal.
void initFlags(int* argc, const char*** argv, int ignore, const std::string& file);

// The registered initialiser: initFlags with the two settings above.
void initFlagSpawner(int* argc, const char*** argv);

// Canonical name to description, for listings.
std::map<std::string, std::string> getFlagDescriptions();

// FLAGS_no##name exists only so that a second flag called "no" + name fails
// to link: both definitions would create it. The flag variables have C
// linkage, so the clash does not depend on the two flags' types (a string
// variable's C++ name would carry an ABI tag and dodge it).
#define VRELL_DEFINE_FLAG(type, name, def, description) \
  extern "C" { \
  type FLAGS_##name; \
  char FLAGS_no##name; \
  } \
  FlagSource FLAGS_##name##_OVERRIDDEN; \
  ARGS_LinkageObject name##_linkage(#name, &FLAGS_##name, &FLAGS_##name##_OVERRIDDEN, def, \
                                    description)

#define DEFINE_bool(name, def, description) VRELL_DEFINE_FLAG(bool, name, def, description)
#define DEFINE_int(name, def, description) VRELL_DEFINE_FLAG(int, name, def, description)
#define DEFINE_float(name, def, description) VRELL_DEFINE_FLAG(float, name, def, description)
#define DEFINE_string(name, def, description) \
  VRELL_DEFINE_FLAG(std::string, name, std::string(def), description)

#define VRELL_DECLARE_FLAG(type, name) \
  extern "C" type FLAGS_##name; \
  extern FlagSource FLAGS_##name##_OVERRIDDEN

#define DECLARE_bool(name) VRELL_DECLARE_FLAG(bool, name)
#define DECLARE_int(name) VRELL_DECLARE_FLAG(int, name)
#define DECLARE_float(name) VRELL_DECLARE_FLAG(float, name)
#define DECLARE_string(name) VRELL_DECLARE_FLAG(std::string, name)
