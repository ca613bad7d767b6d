/* Starts a program and reads the X server's frame buffer every few
 * milliseconds until the picture has stayed the same for a while, then ends
 * the program. Prints one line per distinct picture:
 *   frame <ms since start> <pixels different from the last picture>
 * and at the end
 *   finished <ms>   (first moment from which every picture is the last one,
 *                    give or take a blinking caret)
 *   shown <ms>      (first picture that is not the empty screen)
 *   samples <n> period <mean ms>
 * Usage: [FRAME_WATCH_LOG=FILE] [FRAME_WATCH_DUMP=DIR] frame_watch QUIET_MS MAX_MS -- PROGRAM ARGS...
 * (the program's standard output and error go to FILE; every distinct picture
 * is written to DIR as a grey PGM, to see what changed late). */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* Pixels that may differ from the last picture and still count as it: a text
 * caret that blinks in a focused field. */
#define CARET_PIXELS 400
#define MAX_PICTURES 256
#define MAX_SAMPLES 20000

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static double wall_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* One byte per pixel (the three channels folded), enough to tell pictures apart. */
static void fold(const XImage *image, uint8_t *out) {
  for (int y = 0; y < image->height; ++y) {
    const uint32_t *row = (const uint32_t *)(image->data + (size_t)y * image->bytes_per_line);
    for (int x = 0; x < image->width; ++x) {
      uint32_t p = row[x];
      out[(size_t)y * image->width + x] = (uint8_t)((p & 0xff) * 7 + ((p >> 8) & 0xff) * 5 + ((p >> 16) & 0xff) * 3);
    }
  }
}

static size_t differing(const uint8_t *a, const uint8_t *b, size_t n) {
  size_t d = 0;
  for (size_t i = 0; i < n; ++i) d += a[i] != b[i];
  return d;
}

int main(int argc, char **argv) {
  if (argc < 5 || strcmp(argv[3], "--") != 0) {
    fprintf(stderr, "uso: frame_watch QUIET_MS MAX_MS -- PROGRAMA ARGS...\n");
    return 2;
  }
  double quiet = atof(argv[1]), limit = atof(argv[2]);
  Display *display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "frame_watch: sin pantalla (%s)\n", XDisplayName(NULL));
    return 2;
  }
  Window root = DefaultRootWindow(display);
  XWindowAttributes attrs;
  XGetWindowAttributes(display, root, &attrs);
  int width = attrs.width, height = attrs.height;
  size_t n = (size_t)width * height;
  XShmSegmentInfo shm;
  XImage *image = XShmCreateImage(display, attrs.visual, attrs.depth, ZPixmap, NULL, &shm, width, height);
  shm.shmid = shmget(IPC_PRIVATE, (size_t)image->bytes_per_line * height, IPC_CREAT | 0600);
  shm.shmaddr = image->data = shmat(shm.shmid, NULL, 0);
  shm.readOnly = False;
  XShmAttach(display, &shm);
  XSync(display, False);
  shmctl(shm.shmid, IPC_RMID, NULL);

  uint8_t *pictures[MAX_PICTURES];
  int count = 0;
  static int sample_picture[MAX_SAMPLES];
  static double sample_ms[MAX_SAMPLES];
  int samples = 0;
  uint8_t *current = malloc(n);
  size_t raw_size = (size_t)image->bytes_per_line * height;
  char *previous_raw = malloc(raw_size);

  double start_wall = wall_ms();
  double start = now_ms();
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    /* The program's own output goes to a file, this one's stays readable. */
    const char *log = getenv("FRAME_WATCH_LOG");
    if (log && freopen(log, "w", stdout)) dup2(fileno(stdout), 2);
    execvp(argv[4], argv + 4);
    _exit(127);
  }
  setpgid(child, child);
  printf("start_wall %.1f\n", start_wall);
  double last_change = start;
  while (samples < MAX_SAMPLES) {
    double t = now_ms();
    if (t - start > limit) break;
    if (count > 1 && t - last_change > quiet) break;
    XShmGetImage(display, root, image, 0, 0, AllPlanes);
    int same = -1;
    /* Most reads find the picture unchanged: compare before folding. */
    if (samples > 0 && memcmp(image->data, previous_raw, raw_size) == 0) same = sample_picture[samples - 1];
    if (same < 0) {
      memcpy(previous_raw, image->data, raw_size);
      fold(image, current);
    }
    for (int i = 0; same < 0 && i < count; ++i)
      if (memcmp(current, pictures[i], n) == 0) same = i;
    if (same < 0 && count < MAX_PICTURES) {
      pictures[count] = malloc(n);
      memcpy(pictures[count], current, n);
      same = count++;
    }
    if (same < 0) same = count - 1;
    if (samples == 0 || same != sample_picture[samples - 1]) {
      size_t d = samples ? differing(current, pictures[sample_picture[samples - 1]], n) : 0;
      if (d > CARET_PIXELS || samples == 0) last_change = t;
      printf("frame %.1f %zu\n", t - start, d);
    }
    sample_picture[samples] = same;
    sample_ms[samples++] = t - start;
    /* About every 4 ms from the start of one read to the next. */
    double spent = now_ms() - t;
    if (spent < 4) usleep((useconds_t)((4 - spent) * 1000));
  }
  kill(-child, SIGKILL);
  waitpid(child, NULL, 0);
  /* The web view's own processes belong to the group too: the next start
   * must not share the machine with them. */
  for (int i = 0; i < 500 && kill(-child, 0) == 0; ++i) {
    kill(-child, SIGKILL);
    usleep(10000);
  }
  XShmDetach(display, &shm);
  XCloseDisplay(display);

  int last = sample_picture[samples - 1];
  double finished = 0, shown = -1;
  for (int i = samples - 1; i >= 0; --i) {
    int p = sample_picture[i];
    if (p != last && differing(pictures[p], pictures[last], n) > CARET_PIXELS) {
      finished = i + 1 < samples ? sample_ms[i + 1] : sample_ms[i];
      break;
    }
  }
  for (int i = 0; i < samples; ++i)
    if (sample_picture[i] != sample_picture[0]) {
      shown = sample_ms[i];
      break;
    }
  /* FRAME_WATCH_DUMP=DIR: every distinct picture as DIR/picture-N.pgm (folded grey). */
  const char *dump = getenv("FRAME_WATCH_DUMP");
  for (int i = 0; dump && i < count; ++i) {
    char name[4096];
    snprintf(name, sizeof name, "%s/picture-%d.pgm", dump, i);
    FILE *f = fopen(name, "wb");
    if (!f) continue;
    fprintf(f, "P5 %d %d 255\n", width, height);
    fwrite(pictures[i], 1, n, f);
    fclose(f);
  }
  printf("finished %.1f\nshown %.1f\nsamples %d period %.2f\n", finished, shown, samples,
         samples > 1 ? sample_ms[samples - 1] / (samples - 1) : 0.0);
  return 0;
}
