// The last line of a file that included X11Begin.h: takes X11's macros with
// ordinary names away from the code compiled after it in the same unit.
// (No include guard: each including file needs it.)
#undef None
#undef Bool
#undef Status
#undef True
#undef False
#undef Success
#undef Always
#undef Above
#undef Below
#undef Absolute
#undef Relative
#undef Complex
#undef COUNT
#undef CREATE
