// Starts a desktop program under the current X display and prints, in milliseconds after the exec,
// when its first top-level window was mapped, when that window got the expected title and (when a
// colour is given) when a pixel of that colour first showed in it after the title, then the
// proportional set size of the program and every process it started, summed, at a fixed time after
// the exec. Ends the program with SIGTERM. One line on standard output: map_ms=… title_ms=…
// screen_ms=… pss_kib=…
//
//   startup_probe --title TEXT [--screen-rgb R,G,B] [--pss-after SECONDS] -- PROGRAM [ARG ...]
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static const long kGiveUpMs = 30000;
static const int kColourTolerance = 6;

static long now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

static int window_has_title(Display* display, Window window, const char* title) {
  Atom name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* value = NULL;
  if (XGetWindowProperty(display, window, name, 0, 1024, False, utf8, &type, &format, &count, &after, &value) !=
      Success) {
    return 0;
  }
  int same = value != NULL && strlen(title) == count && memcmp(value, title, count) == 0;
  if (value != NULL) XFree(value);
  return same;
}

static int near(unsigned long a, int b) { return (int)a - b <= kColourTolerance && b - (int)a <= kColourTolerance; }

static int shift_of(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

static int window_shows_colour(Display* display, Window window, const int rgb[3]) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return 0;
  XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (image == NULL) return 0;
  int found = 0;
  int rs = shift_of(image->red_mask), gs = shift_of(image->green_mask), bs = shift_of(image->blue_mask);
  for (int y = 0; y < image->height && !found; y += 2) {
    for (int x = 0; x < image->width; x += 2) {
      unsigned long pixel = XGetPixel(image, x, y);
      if (near((pixel & image->red_mask) >> rs, rgb[0]) && near((pixel & image->green_mask) >> gs, rgb[1]) &&
          near((pixel & image->blue_mask) >> bs, rgb[2])) {
        found = 1;
        break;
      }
    }
  }
  XDestroyImage(image);
  return found;
}

// /proc/PID/NAME, open for reading; NULL once the process is gone.
static FILE* open_proc_file(int pid, const char* name) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/%s", pid, name);
  return fopen(path, "r");
}

static long read_pss_kib(int pid) {
  FILE* file = open_proc_file(pid, "smaps_rollup");
  if (file == NULL) return 0;
  char line[256];
  long kib = 0;
  while (fgets(line, sizeof line, file) != NULL) {
    if (strncmp(line, "Pss:", 4) == 0) {
      kib = strtol(line + 4, NULL, 10);
      break;
    }
  }
  fclose(file);
  return kib;
}

static int parent_of(int pid) {
  FILE* file = open_proc_file(pid, "stat");
  if (file == NULL) return -1;
  char buffer[1024];
  size_t length = fread(buffer, 1, sizeof buffer - 1, file);
  fclose(file);
  buffer[length] = '\0';
  const char* close = strrchr(buffer, ')');  // the name may hold spaces and parentheses
  int parent = -1;
  if (close == NULL || sscanf(close + 1, " %*c %d", &parent) != 1) return -1;
  return parent;
}

// The process and all its descendants.
static long tree_pss_kib(int root) {
  int pids[4096], parents[4096], count = 0;
  DIR* proc = opendir("/proc");
  if (proc == NULL) return 0;
  struct dirent* entry;
  while ((entry = readdir(proc)) != NULL && count < 4096) {
    int pid = atoi(entry->d_name);
    if (pid <= 0) continue;
    pids[count] = pid;
    parents[count] = parent_of(pid);
    ++count;
  }
  closedir(proc);
  int in_tree[4096] = {0};
  long total = 0;
  for (int changed = 1; changed;) {
    changed = 0;
    for (int i = 0; i < count; ++i) {
      if (in_tree[i]) continue;
      int member = pids[i] == root;
      for (int j = 0; j < count && !member; ++j) member = in_tree[j] && pids[j] == parents[i];
      if (member) {
        in_tree[i] = 1;
        changed = 1;
        total += read_pss_kib(pids[i]);
      }
    }
  }
  return total;
}

static void end_program(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, NULL, WNOHANG) == pid) return;
    usleep(50000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, NULL, 0);
}

int main(int argc, char** argv) {
  const char* title = NULL;
  int rgb[3] = {-1, -1, -1};
  double pss_after = 10;
  int first = 1;
  for (; first < argc; ++first) {
    if (strcmp(argv[first], "--") == 0) {
      ++first;
      break;
    }
    if (first + 1 >= argc) break;
    if (strcmp(argv[first], "--title") == 0) {
      title = argv[++first];
    } else if (strcmp(argv[first], "--screen-rgb") == 0) {
      if (sscanf(argv[++first], "%d,%d,%d", &rgb[0], &rgb[1], &rgb[2]) != 3) return 2;
    } else if (strcmp(argv[first], "--pss-after") == 0) {
      pss_after = atof(argv[++first]);
    }
  }
  if (title == NULL || first >= argc) {
    fprintf(stderr, "usage: startup_probe --title TEXT [--screen-rgb R,G,B] [--pss-after S] -- PROGRAM [ARG ...]\n");
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "startup_probe: no display\n");
    return 2;
  }
  Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);

  long started = now_ms();
  pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[first], argv + first);
    _exit(127);
  }
  Window window = None;
  long map_ms = -1, title_ms = -1, screen_ms = -1;
  int want_screen = rgb[0] >= 0;
  while ((map_ms < 0 || title_ms < 0 || (want_screen && screen_ms < 0)) && now_ms() - started < kGiveUpMs) {
    if (waitpid(pid, NULL, WNOHANG) == pid) {
      fprintf(stderr, "startup_probe: the program ended before its window was ready\n");
      return 1;
    }
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && window == None && !event.xmap.override_redirect && event.xmap.event == root) {
        window = event.xmap.window;
        map_ms = now_ms() - started;
        XSelectInput(display, window, PropertyChangeMask);
        XSync(display, False);
      } else if (event.type == PropertyNotify && event.xproperty.window == window && title_ms < 0 &&
                 window_has_title(display, window, title)) {
        title_ms = now_ms() - started;
      }
    }
    if (window != None && title_ms < 0 && window_has_title(display, window, title)) title_ms = now_ms() - started;
    // The app's screen comes after its title, and a grab loads the X server that the program paints
    // through (the floor is never grabbed), so grabbing starts only once the title is there.
    int grabbing = want_screen && title_ms >= 0 && screen_ms < 0;
    if (grabbing && window_shows_colour(display, window, rgb)) screen_ms = now_ms() - started;
    struct pollfd fd = {ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, grabbing ? 4 : 20);
  }
  long wait_ms = (long)(pss_after * 1000) - (now_ms() - started);
  if (wait_ms > 0) usleep((useconds_t)wait_ms * 1000);
  long pss = tree_pss_kib(pid);
  end_program(pid);
  if (!want_screen) screen_ms = title_ms;
  printf("map_ms=%ld title_ms=%ld screen_ms=%ld pss_kib=%ld\n", map_ms, title_ms, screen_ms, pss);
  return map_ms < 0 || title_ms < 0 || screen_ms < 0 ? 1 : 0;
}
