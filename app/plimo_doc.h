// CPLimoDoc: the document of the single-document window. It holds no data: a new document
// is empty, saving writes an empty file and opening reads nothing.
#pragma once

#include <QString>

class CPLimoDoc {
public:
    // The new-document step: nothing to reset. Always succeeds.
    bool OnNewDocument();
    // Opens `path` for reading and reads nothing; false (with `error`) when it cannot.
    bool OnOpenDocument(const QString& path, QString* error);
    // Writes the (empty) document to `path`, replacing any file there only once written.
    bool OnSaveDocument(const QString& path, QString* error);

    QString PathName() const { return m_pathName; }

private:
    QString m_pathName;  // the file the document was last opened from or saved to
};
