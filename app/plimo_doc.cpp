#include "app/plimo_doc.h"

#include <QFile>
#include <QSaveFile>

bool CPLimoDoc::OnNewDocument()
{
    m_pathName.clear();
    return true;
}

bool CPLimoDoc::OnOpenDocument(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    m_pathName = path;
    return true;
}

bool CPLimoDoc::OnSaveDocument(const QString& path, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    m_pathName = path;
    return true;
}
