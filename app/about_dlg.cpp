#include "app/about_dlg.h"

#include <QFontMetrics>
#include <QLabel>
#include <QShowEvent>

#include "app/app_icon.h"
#include "app/resource.h"

namespace {
// Layout of the about box, in dialog units.
constexpr int kDialogWidth = 140, kDialogHeight = 57;
constexpr int kIconX = 11, kIconY = 17, kIconSize = 20;
constexpr int kTextX = 40, kVersionY = 10, kSecondY = 25, kTextWidth = 65, kTextHeight = 8;
constexpr int kFontPointSize = 8;
}  // namespace

CAboutDlg::CAboutDlg(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint)
{
    setWindowTitle(kAboutCaption);
    setFont(QFont(QStringLiteral("System"), kFontPointSize));
    setWindowIcon(AppIcon());

    m_pIcon = new QLabel(this);
    const QRect iconRect = DialogRect(kIconX, kIconY, kIconSize, kIconSize);
    m_pIcon->setGeometry(iconRect);
    m_pIcon->setPixmap(AppIconPixmap(qMin(iconRect.width(), iconRect.height())));

    m_pVersion = AddText(kAboutVersion, kTextX, kVersionY, kTextWidth, kTextHeight);
    m_pSecond = AddText(kAboutSecondLine, kTextX, kSecondY, kTextWidth, kTextHeight);

    QRect box = DialogRect(0, 0, kDialogWidth, kDialogHeight);
    for (const QLabel* label : {m_pVersion, m_pSecond})
        box.setRight(qMax(box.right(), label->geometry().right() + iconRect.left()));
    setFixedSize(box.size());
}

QRect CAboutDlg::DialogRect(int x, int y, int width, int height) const
{
    // Horizontal units are a quarter of the font's average character width, vertical
    // units an eighth of its height.
    const QFontMetrics metrics(font());
    const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const double baseX = metrics.horizontalAdvance(alphabet) / 52.0;
    const double baseY = metrics.height();
    auto px = [](int units, double base, int per) { return qRound(units * base / per); };
    return {px(x, baseX, 4), px(y, baseY, 8), px(width, baseX, 4), px(height, baseY, 8)};
}

// A static text at its place; never narrower than its text, so nothing is cut off.
QLabel* CAboutDlg::AddText(const QString& text, int x, int y, int width, int height)
{
    auto* label = new QLabel(text, this);
    QRect rect = DialogRect(x, y, width, height);
    rect.setWidth(qMax(rect.width(), label->sizeHint().width()));
    rect.setHeight(qMax(rect.height(), label->sizeHint().height()));
    label->setGeometry(rect);
    return label;
}

// After the toolkit has placed the box, centre it on the owner; the focus stays where the
// toolkit put it.
void CAboutDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (const QWidget* owner = parentWidget()) {
        QRect frame = frameGeometry();
        frame.moveCenter(owner->window()->frameGeometry().center());
        move(frame.topLeft());
    }
}
