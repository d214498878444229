// Screen and view coordinates shared by the host, the media capture and the
// automation code. Plain values; safe on any thread.
#ifndef TSQ_SHELL_CORE_GEOMETRY_H_
#define TSQ_SHELL_CORE_GEOMETRY_H_

namespace tsq_shell::geometry {

struct Point {
  int x = 0;
  int y = 0;

  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  int width = 0;
  int height = 0;

  friend bool operator==(const Size&, const Size&) = default;
};

}  // namespace tsq_shell::geometry

#endif  // TSQ_SHELL_CORE_GEOMETRY_H_
