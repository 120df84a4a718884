/* The plain C floor of the quads benchmark: the picture the host's quads
 * stage draws (N textured, blended quads in a 1024x768 window with pixel
 * coordinates, origin top-left, vsync requested like the host), drawn by C
 * with no script in between, in the fastest fixed-function ways: "arrays"
 * (client vertex arrays of floats and one glDrawArrays a frame), "list" (the
 * same arrays drawn into a display list once, the list called each frame),
 * "begin" (glBegin/glTexCoord/glVertex).
 * Prints the same markers as the stages: @start after the warm-up frames,
 * @end after the measured ones.
 *
 * usage: bench_quads IMAGE.png MODE [WARM FRAMES [N]] */
#include <GL/gl.h>
#include <SDL.h>
#include <SDL_image.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_QUADS 65536

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: bench_quads IMAGE.png arrays|list|begin [WARM FRAMES [N]]\n");
    return 2;
  }
  const int arrays = strcmp(argv[2], "arrays") == 0, list = strcmp(argv[2], "list") == 0;
  const int warm = argc > 3 ? atoi(argv[3]) : 60;
  const int frames = argc > 4 ? atoi(argv[4]) : 600;
  const int quads = argc > 5 ? atoi(argv[5]) : 2000;
  if (quads < 1 || quads > MAX_QUADS) {
    fprintf(stderr, "bench_quads: N from 1 to %d\n", MAX_QUADS);
    return 2;
  }
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  SDL_Window* w = SDL_CreateWindow("quads", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1024,
                                   768, SDL_WINDOW_OPENGL);
  SDL_GLContext c = w ? SDL_GL_CreateContext(w) : NULL;
  if (!c) {
    fprintf(stderr, "no OpenGL context: %s\n", SDL_GetError());
    return 1;
  }
  SDL_GL_SetSwapInterval(1);
  SDL_Surface* raw = IMG_Load(argv[1]);
  SDL_Surface* img = raw ? SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_ABGR8888, 0) : NULL;
  if (!img) {
    fprintf(stderr, "cannot load %s\n", argv[1]);
    return 1;
  }
  GLuint tex;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, img->w, img->h, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               img->pixels);
  const float qw = img->w, qh = img->h;

  /* The same layout as the stage: quad i at ((i*37) mod (1024-w), (i*53) mod (768-h)). */
  static float vertex[MAX_QUADS * 8], texcoord[MAX_QUADS * 8];
  for (int i = 0; i < quads; ++i) {
    float x = (i * 37) % (int)(1024 - qw), y = (i * 53) % (int)(768 - qh);
    float v[8] = {x, y, x + qw, y, x + qw, y + qh, x, y + qh};
    float t[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    memcpy(vertex + i * 8, v, sizeof v);
    memcpy(texcoord + i * 8, t, sizeof t);
  }

  glViewport(0, 0, 1024, 768);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, 1024, 768, 0, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_TEXTURE_2D);
  glColor4d(1, 1, 1, 1);
  setvbuf(stdout, NULL, _IONBF, 0);
  glVertexPointer(2, GL_FLOAT, 0, vertex);
  glTexCoordPointer(2, GL_FLOAT, 0, texcoord);
  GLuint compiled = 0;
  if (list) {
    compiled = glGenLists(1);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glNewList(compiled, GL_COMPILE);
    glDrawArrays(GL_QUADS, 0, quads * 4);
    glEndList();
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  }

  for (int frame = 0; frame < warm + frames; ++frame) {
    if (frame == warm) printf("@start\n");
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
    }
    glClear(GL_COLOR_BUFFER_BIT);
    if (list) {
      glCallList(compiled);
    } else if (arrays) {
      glEnableClientState(GL_VERTEX_ARRAY);
      glEnableClientState(GL_TEXTURE_COORD_ARRAY);
      glDrawArrays(GL_QUADS, 0, quads * 4);
    } else {
      glBegin(GL_QUADS);
      for (int i = 0; i < quads * 4; ++i) {
        glTexCoord2f(texcoord[i * 2], texcoord[i * 2 + 1]);
        glVertex2f(vertex[i * 2], vertex[i * 2 + 1]);
      }
      glEnd();
    }
    SDL_GL_SwapWindow(w);
  }
  printf("@end %d\n", frames);
  SDL_GL_DeleteContext(c);
  SDL_DestroyWindow(w);
  SDL_Quit();
  return 0;
}
