// Stands in for the crash reporter: records its argument vector, one
// argument a line, in reporter-args.txt in its working directory. The file
// appears whole (written aside, then renamed) so a reader never sees half.
#include <cstdio>

int main(int argc, char** argv) {
  FILE* f = fopen("reporter-args.txt.part", "w");
  if (!f) return 1;
  for (int i = 0; i < argc; ++i) fprintf(f, "%s\n", argv[i]);
  if (fclose(f) != 0) return 1;
  return rename("reporter-args.txt.part", "reporter-args.txt") == 0 ? 0 : 1;
}
