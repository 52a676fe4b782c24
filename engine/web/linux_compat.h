#pragma once
// Linux calls the desktop's sources use that the browser's C library lacks; defined in
// web_platform.cpp. Forced into the files that need them by the web build.

#ifdef __cplusplus
extern "C" {
#endif

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
/// rename that, with RENAME_NOREPLACE, fails with EEXIST rather than replace a file.
int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags);

#ifdef __cplusplus
}
#endif
