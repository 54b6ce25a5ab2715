#pragma once

class QSaveFile;

// Commits a QSaveFile only when every byte reached the file. QSaveFile::commit() does not see a
// failure of the final write it makes itself (full disk, file size limit) and would then replace
// the old file with a truncated one; without a commit the old file stays and the temporary one
// is removed.
bool commitSaveFile(QSaveFile &file);
