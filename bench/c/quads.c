/* The plain C floor of the quads benchmark: the picture the host's quads
 * stage draws (2000 textured, blended quads in a 1024x768 window with pixel
 * coordinates, origin top-left, vsync requested like the host), drawn by C
 * with no script in between. Modes: "arrays" (client vertex arrays and one
 * glDrawArrays a frame), "begin" (glBegin/glTexCoord/glVertex).
 * Prints the same markers as the stages: @start after the warm-up frames,
 * @end after the measured ones.
 *
 * usage: bench_quads IMAGE.png MODE [WARM FRAMES] */
#include <GL/gl.h>
#include <SDL.h>
#include <SDL_image.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define QUADS 2000

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: bench_quads IMAGE.png arrays|begin [WARM FRAMES]\n");
    return 2;
  }
  const int arrays = strcmp(argv[2], "arrays") == 0;
  const int warm = argc > 3 ? atoi(argv[3]) : 60;
  const int frames = argc > 4 ? atoi(argv[4]) : 600;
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
  const double qw = img->w, qh = img->h;

  /* The same layout as the stage: quad i at ((i*37) mod (1024-w), (i*53) mod (768-h)). */
  static double vertex[QUADS * 8], texcoord[QUADS * 8];
  for (int i = 0; i < QUADS; ++i) {
    double x = (i * 37) % (int)(1024 - qw), y = (i * 53) % (int)(768 - qh);
    double v[8] = {x, y, x + qw, y, x + qw, y + qh, x, y + qh};
    double t[8] = {0, 0, 1, 0, 1, 1, 0, 1};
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

  for (int frame = 0; frame < warm + frames; ++frame) {
    if (frame == warm) printf("@start\n");
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
    }
    glClear(GL_COLOR_BUFFER_BIT);
    if (arrays) {
      glEnableClientState(GL_VERTEX_ARRAY);
      glEnableClientState(GL_TEXTURE_COORD_ARRAY);
      glVertexPointer(2, GL_DOUBLE, 0, vertex);
      glTexCoordPointer(2, GL_DOUBLE, 0, texcoord);
      glDrawArrays(GL_QUADS, 0, QUADS * 4);
    } else {
      glBegin(GL_QUADS);
      for (int i = 0; i < QUADS * 4; ++i) {
        glTexCoord2d(texcoord[i * 2], texcoord[i * 2 + 1]);
        glVertex2d(vertex[i * 2], vertex[i * 2 + 1]);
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
