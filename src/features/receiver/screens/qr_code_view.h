#pragma once

#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <qrcodegen.hpp>

#include <optional>

namespace zantrel {

// A text drawn as a QR symbol: level L, the smallest version that holds it, black square
// modules inside a quiet margin, scaled to the item's size. Only the dark modules are painted,
// so the panel beneath gives the light ones and the rounded corners.
class QrCodeView : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(int quietMargin READ quietMargin WRITE setQuietMargin NOTIFY quietMarginChanged)

public:
    explicit QrCodeView(QQuickItem *parent = nullptr);

    [[nodiscard]] QString text() const { return m_text; }
    void setText(const QString &text);
    [[nodiscard]] int quietMargin() const noexcept { return m_quietMargin; }
    void setQuietMargin(int margin);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void textChanged();
    void quietMarginChanged();

private:
    QString m_text;
    int m_quietMargin = 0;
    std::optional<qrcodegen::QrCode> m_symbol;
};

} // namespace zantrel
