#include "vrell/args.h"

#include <cstdlib>
#include <fstream>
#include <utility>
#include <vector>

#include "vrell/debug.h"
#include "vrell/init.h"
#include "vrell/parse.h"

using std::string;

std::map<string, LinkageData>& getLinkageSingleton() {
  static std::map<string, LinkageData> linkage;
  return linkage;
}

std::list<std::function<void()>>& getMassageSingleton() {
  static std::list<std::function<void()>> massagers;
  return massagers;
}

string canonize(const string& name) {
  string rv;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z')
      rv += char(c - 'A' + 'a');
    else if (c >= 'a' && c <= 'z')
      rv += c;
  }
  return rv;
}

// Builds the record of one flag: its type code, the default in the field of
// its type and the variable in the link of its type.
template <typename T, typename D>
static void registerFlag(const char* name, int32_t type, T* var, T* LinkageData::*link,
                         D LinkageData::*deflt, const D& def, FlagSource* source,
                         const char* description) {
  LinkageData ld;
  ld.type = type;
  ld.description = description;
  ld.source = source;
  ld.*deflt = def;
  ld.*link = var;
  getLinkageSingleton()[canonize(name)] = ld;
}

ARGS_LinkageObject::ARGS_LinkageObject(const char* name, bool* var, FlagSource* source, bool def,
                                       const char* description) {
  registerFlag(name, LINK_BOOL, var, &LinkageData::bool_link, &LinkageData::default_bool, def,
               source, description);
}

ARGS_LinkageObject::ARGS_LinkageObject(const char* name, int* var, FlagSource* source, int def,
                                       const char* description) {
  registerFlag(name, LINK_INT, var, &LinkageData::int_link, &LinkageData::default_int, def, source,
               description);
}

ARGS_LinkageObject::ARGS_LinkageObject(const char* name, float* var, FlagSource* source, float def,
                                       const char* description) {
  registerFlag(name, LINK_FLOAT, var, &LinkageData::float_link, &LinkageData::default_float, def,
               source, description);
}

ARGS_LinkageObject::ARGS_LinkageObject(const char* name, string* var, FlagSource* source,
                                       const string& def, const char* description) {
  registerFlag(name, LINK_STRING, var, &LinkageData::str_link, &LinkageData::default_str, def,
               source, description);
}

// The settings of the flags initialiser: no settings file and no skipped
// arguments unless somebody asks for them.
static string ffile;
static int fignore = 0;

void setInitFlagFile(const string& path) { ffile = path; }
void setInitFlagIgnore(int count) { fignore = count; }

// One flag with where it came from: "vrell/settings:3" for a line of the
// settings file, empty for the command line.
struct FlagItem {
  string text;
  FlagSource source;
  string origin;
};

// A settings line that fails names its file and line first, so that the
// message after it can be found in the file.
static void logOrigin(const FlagItem& item) {
  if (!item.origin.empty()) Logf("%s: %s", item.origin.c_str(), item.text.c_str());
}

// A check of one flag item, preceded by where the item came from.
#define ITEM_CHECK(cond) \
  do { \
    if (!(cond)) { \
      logOrigin(item); \
      CHECK(cond); \
    } \
  } while (0)

// The rules of one flag type, used by every step that treats the types
// apart: the record must have its variable, the default goes into it, and a
// flag text (isBoolNo for the "no" form, eq the text after '=', null when
// there is none) must suit the type before it sets the variable.
struct FlagType {
  int32_t code;
  void (*requireVariable)(const LinkageData& ld);
  void (*installDefault)(const LinkageData& ld);
  void (*checkValue)(const FlagItem& item, bool isBoolNo, const char* eq);
  void (*assign)(const LinkageData& ld, bool isBoolNo, const char* eq);
};

// Every type but bool takes a value and no "no" form.
static void needsValue(const FlagItem& item, bool isBoolNo, const char* eq) {
  ITEM_CHECK(!isBoolNo && eq);
}

static const FlagType kFlagTypes[] = {
    {LINK_BOOL, [](const LinkageData& ld) { CHECK(ld.bool_link); },
     [](const LinkageData& ld) { *ld.bool_link = ld.default_bool; },
     [](const FlagItem& item, bool isBoolNo, const char* eq) {
       ITEM_CHECK(!eq || string(eq) == "true" || string(eq) == "false");
       ITEM_CHECK(!eq || !isBoolNo);
     },
     [](const LinkageData& ld, bool isBoolNo, const char* eq) {
       *ld.bool_link = !(isBoolNo || (eq && string(eq) == "false"));
     }},
    {LINK_STRING, [](const LinkageData& ld) { CHECK(ld.str_link); },
     [](const LinkageData& ld) { *ld.str_link = ld.default_str; }, needsValue,
     [](const LinkageData& ld, bool, const char* eq) { *ld.str_link = eq; }},
    {LINK_INT, [](const LinkageData& ld) { CHECK(ld.int_link); },
     [](const LinkageData& ld) { *ld.int_link = ld.default_int; }, needsValue,
     [](const LinkageData& ld, bool, const char* eq) { *ld.int_link = atoi(eq); }},
    {LINK_FLOAT, [](const LinkageData& ld) { CHECK(ld.float_link); },
     [](const LinkageData& ld) { *ld.float_link = ld.default_float; }, needsValue,
     [](const LinkageData& ld, bool, const char* eq) { *ld.float_link = float(atof(eq)); }},
};

// The rules of a type code; an unknown code is fatal.
static const FlagType& flagType(int32_t code) {
  for (const FlagType& t : kFlagTypes)
    if (t.code == code) return t;
  CHECK(0);
  __builtin_unreachable();
}

static void checkTypes() {
  for (auto& entry : getLinkageSingleton()) flagType(entry.second.type);
}

// A record without its variable is refused here already: writing its
// default would go through a null pointer.
static void installDefaults() {
  for (auto& entry : getLinkageSingleton()) {
    const LinkageData& ld = entry.second;
    const FlagType& type = flagType(ld.type);
    type.requireVariable(ld);
    type.installDefault(ld);
    *ld.source = FLAGSOURCE_DEFAULT;
  }
}

FlagText splitFlagText(const string& text) {
  FlagText t;
  t.no_form =
      text.size() >= 2 && (text[0] == 'n' || text[0] == 'N') && (text[1] == 'o' || text[1] == 'O');
  t.rest = t.no_form ? text.substr(2) : text;
  size_t split = t.rest.find('=');
  t.name = t.rest.substr(0, split);
  t.has_value = split != string::npos;
  if (t.has_value) t.value = t.rest.substr(split + 1);
  return t;
}

// One flag text, as on the command line without the leading "--".
static void applyItem(const FlagItem& item) {
  FlagText t = splitFlagText(item.text);
  bool isBoolNo = t.no_form;
  const string& rest = t.rest;
  const string& name = t.name;
  const char* eq = t.has_value ? t.value.c_str() : nullptr;

  auto& linkage = getLinkageSingleton();
  auto it = linkage.find(canonize(name));
  if (it == linkage.end()) {
    logOrigin(item);
    Logf("Invalid commandline argument %s\n", rest.c_str());
    CHECK(0);
  }
  const LinkageData& ld = it->second;
  const FlagType& type = flagType(ld.type);
  type.checkValue(item, isBoolNo, eq);
  type.requireVariable(ld);
  type.assign(ld, isBoolNo, eq);
  *ld.source = item.source;
}

#undef ITEM_CHECK

void initFlags(int* argc, const char*** argv, int ignore, const string& file) {
  installDefaults();
  checkTypes();

  std::vector<FlagItem> items;
  if (!file.empty()) {
    std::ifstream settings(file.c_str());
    string line;
    int number = 0;
    while (getLineStripped(settings, line, &number))
      items.push_back(FlagItem{line, FLAGSOURCE_FILE, file + ":" + std::to_string(number)});
  }

  const char** args = *argv;
  int first = ignore + 1;
  int pos = first;
  while (pos < *argc && args[pos][0] == '-' && args[pos][1] == '-') {
    items.push_back(FlagItem{string(args[pos] + 2), FLAGSOURCE_COMMANDLINE, string()});
    pos++;
  }
  int consumed = pos - first;
  if (consumed > 0) {
    for (int i = pos; i < *argc; i++) args[i - consumed] = args[i];
    *argc -= consumed;
    args[*argc] = nullptr;
  }

  for (const FlagItem& item : items) applyItem(item);

  for (auto& massager : getMassageSingleton()) massager();

  checkTypes();
}

void initFlagSpawner(int* argc, const char*** argv) { initFlags(argc, argv, fignore, ffile); }

static InitterRegister flagSpawnerRegistration(initFlagSpawner, 0);

std::map<string, string> getFlagDescriptions() {
  std::map<string, string> rv;
  for (auto& entry : getLinkageSingleton()) rv[entry.first] = entry.second.description;
  return rv;
}
