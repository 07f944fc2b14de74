// CPLimoDoc: the document of the single-document window: the network's weights, as a
// weight file. The view owns the network; the document knows which file it came from or
// went to, and carries out new, open and save on the view's network.
#pragma once

#include <QString>

class CPLimoView;

class CPLimoDoc {
public:
    // A new document: a fresh all-zero network, no file. Always succeeds.
    bool OnNewDocument(CPLimoView& view);
    // Loads the weight file `path` into the view's network, checked like the load command:
    // on failure nothing changes and the view shows why.
    bool OnOpenDocument(const QString& path, CPLimoView& view);
    // Writes the view's weights to `path`; the file is replaced only once the new one is
    // complete, so a failure (shown by the view) leaves what was there.
    bool OnSaveDocument(const QString& path, CPLimoView& view);
    // Takes `path` as the document's file without reading it (the command line's file,
    // already loaded).
    void SetPathName(const QString& path) { m_pathName = path; }

    // Whether the weights changed (trained, replaced, loaded from test.dat) since the
    // document was new, opened or saved.
    bool IsModified() const { return m_bModified; }
    void SetModified(bool modified) { m_bModified = modified; }

    // The file the weights were last opened from or saved to; empty for a new document.
    QString PathName() const { return m_pathName; }
    // The file's name for the window title; empty for a new document.
    QString Title() const;

private:
    QString m_pathName;
    bool m_bModified = false;
};
