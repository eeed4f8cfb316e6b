#pragma once

#include "support/typing_receiver.h"

#include <QPlainTextEdit>
#include <QTest>
#include <QUuid>

namespace zantrel::test {

// A text field of this process's own window: Qt reads keys through xkbcommon.
class QtTextField : public TypingReceiver
{
public:
    QtTextField()
    {
        m_edit.setWindowTitle(m_title);
        m_edit.resize(600, 200);
        m_edit.show();
    }
    [[nodiscard]] QString name() const override { return QStringLiteral("Qt"); }
    [[nodiscard]] bool focus() override
    {
        // Without a window manager Qt cannot take the focus back from another client's window.
        m_edit.activateWindow();
        m_edit.setFocus();
        return focusWindowTitled(m_title) && QTest::qWaitForWindowActive(&m_edit);
    }
    void clear() override { m_edit.clear(); }
    [[nodiscard]] QString received() override { return m_edit.toPlainText(); }

private:
    QString m_title = QStringLiteral("zantrel-qt-field-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    QPlainTextEdit m_edit;
};

} // namespace zantrel::test
