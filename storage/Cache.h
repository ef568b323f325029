#pragma once

#include <QString>

// The message cache: "<temporary folder>/Tidewell/<Md5Id host>/<Md5Id user>/
// <Md5Id label>/", one file per downloaded message (hashes in UTF-8).
//
// The cache holds the user's mail, so it is private: every folder is created
// with mode 0700, and a cache root that already exists as a symbolic link,
// as something other than a folder, or as a folder of another user is not
// used. The program then uses "Tidewell-<uid>" beside it, under the same
// checks, and when that is taken too, a fresh private folder for this process.

// The cache root, without a trailing "/".
QString CacheRootFolder();
// The folder of a source label, without a trailing "/"; with Create, every
// missing folder on the way is made (mode 0700).
QString CacheFolder(const QString &Host, const QString &User, const QString &Label, bool Create);
// Deletes the host's folder with everything in it (nothing for an empty host).
void EraseHostCache(const QString &Host);
// Removes the empty folders in the host's folder and the host folder itself
// when it ends up empty; files are never touched (nothing for an empty host).
void CleanHostCache(const QString &Host);
