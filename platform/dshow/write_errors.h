// SPDX-License-Identifier: LGPL-2.1-or-later
// The result code for a failed write to the file system.
#pragma once
#include <cerrno>

#include "../com/hresult.h"

inline HRESULT resultFromWriteErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return HRESULT_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return E_ACCESSDENIED;
    case EISDIR: return HRESULT_DIRECTORY;
    case ENAMETOOLONG: return HRESULT_INVALID_NAME;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return HRESULT_DISK_FULL;
    case ENOMEM: return E_OUTOFMEMORY;
    default: return HRESULT_WRITE_FAULT;
  }
}
