/*
 * Carries out new, open and save through the view, which holds the weights; a failed load or save
 * leaves path and modified flag untouched.
 */
#include "app/plimo_doc.h"

#include <QFileInfo>

#include "app/plimo_view.h"

bool CPLimoDoc::OnNewDocument(CPLimoView& view)
{
    view.OnNewNetwork();
    m_pathName.clear();
    // Cleared last because OnNewNetwork emits weightsChanged, and a directly connected slot may
    // set the flag.
    m_bModified = false;
    return true;
}

bool CPLimoDoc::OnOpenDocument(const QString& path, CPLimoView& view)
{
    if (!view.LoadWeightsFrom(path))
        return false;
    // Made absolute so a later change of working directory cannot redirect the path.
    m_pathName = QFileInfo(path).absoluteFilePath();
    m_bModified = false;
    return true;
}

bool CPLimoDoc::OnSaveDocument(const QString& path, CPLimoView& view)
{
    if (!view.SaveWeightsTo(path))
        return false;
    m_pathName = QFileInfo(path).absoluteFilePath();
    m_bModified = false;
    return true;
}

QString CPLimoDoc::Title() const
{
    return m_pathName.isEmpty() ? QString() : QFileInfo(m_pathName).fileName();
}
