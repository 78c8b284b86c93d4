// The host boundary of every export.
//
// R reports errors by longjmp, which would skip C++ destructors.  Each export
// runs its body through run_export: the body's objects are destroyed while
// the exception unwinds, and only then, from a frame that holds no C++
// object, does the boundary raise the R error (or resume R's own jump).
#ifndef TAVRIN_FRAME_BOUNDARY_H
#define TAVRIN_FRAME_BOUNDARY_H

namespace tavrin {

typedef void (*export_body)(void* context);

// Runs body(context); on a tavrin::Error raises Rf_error with its message,
// on std::bad_alloc raises "Memory", on a HostUnwind resumes R's jump.
void run_export_impl(export_body body, void* context);

// F is a lambda that captures by reference: trivially destructible, so
// nothing is lost when the R error leaves this frame.
template <class F>
inline void run_export(F f) {
  run_export_impl([](void* p) { (*static_cast<F*>(p))(); },
                  static_cast<void*>(&f));
}

}  // namespace tavrin

#endif
