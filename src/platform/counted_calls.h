// The platform's own wrappers of the calls platform/call_counts.h counts; only
// the sources of this folder include it. Each behaves as the call it names.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace velazip::platform::internal {

int Stat(const char* path, struct stat* st);
int LinkStat(const char* path, struct stat* st);
int DescriptorStat(int fd, struct stat* st);
int StatAt(int folderFd, const char* name, struct stat* st, int flags);
int OpenPath(const char* path, int flags, mode_t mode = 0);
int OpenAt(int folderFd, const char* name, int flags, mode_t mode = 0);
DIR* OpenFolderListing(const char* path);
int MakeFolder(const char* path, mode_t mode);
int MakeFolderAt(int folderFd, const char* name, mode_t mode);
int Lock(int fd, int operation);  // flock

}  // namespace velazip::platform::internal
