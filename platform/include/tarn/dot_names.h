// The names "." and "..", which every directory listing holds besides its
// entries, for every walker of directories in the project.
#ifndef TARN_DOT_NAMES_H
#define TARN_DOT_NAMES_H

namespace tarn {

// True for the names "." and "..".
inline bool IsDotOrDotDot(const char *name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace tarn

#endif  // TARN_DOT_NAMES_H
