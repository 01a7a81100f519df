// Included right before a file's X11 headers, together with X11End.h as the
// file's last line. X11 defines ordinary words as macros (None, Bool,
// Status, True, False, COUNT...), which break names like them in code
// compiled after the file in the same unit (a unity build), so X11End.h
// takes them away again. X11's headers are read only once per unit: this
// puts back, as X11 defines them, those that X11's headers and our X11 code
// use, in case an earlier file of the unit took them away.
// (No include guard: each including file needs it.)
#ifndef None
#define None 0L
#endif
#ifndef Bool
#define Bool int
#endif
#ifndef Status
#define Status int
#endif
#ifndef True
#define True 1
#endif
#ifndef False
#define False 0
#endif
#ifndef Success
#define Success 0
#endif
