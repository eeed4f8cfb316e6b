/*
 * Encodes a text when it is set and keeps the symbol, so painting and resizing only scale it. Both
 * setters ignore an unchanged value; otherwise they emit their signal and request a repaint.
 */
#include "qr_code_view.h"

#include <QPainter>

#include <cmath>

namespace zantrel {

QrCodeView::QrCodeView(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(false);
}

void QrCodeView::setText(const QString &text)
{
    if (m_text == text) {
        return;
    }
    m_text = text;
    // Dropped first, so an empty text leaves no symbol and paint draws nothing.
    m_symbol.reset();
    if (!text.isEmpty()) {
        const QByteArray utf8 = text.toUtf8();
        // boostEcl off: the level stays L, as asked, rather than whatever fits the version.
        m_symbol = qrcodegen::QrCode::encodeSegments(qrcodegen::QrSegment::makeSegments(utf8.constData()),
                                                     qrcodegen::QrCode::Ecc::LOW, qrcodegen::QrCode::MIN_VERSION,
                                                     qrcodegen::QrCode::MAX_VERSION, -1, false);
    }
    Q_EMIT textChanged();
    update();
}

void QrCodeView::setQuietMargin(int margin)
{
    if (m_quietMargin != margin) {
        m_quietMargin = margin;
        Q_EMIT quietMarginChanged();
        update();
    }
}

void QrCodeView::paint(QPainter *painter)
{
    if (!m_symbol) {
        return;
    }
    const int modules = m_symbol->getSize();
    const double side = std::min(width(), height()) - 2.0 * m_quietMargin;
    // A fraction is normal here: 21 modules in a 100-pixel item with margin 5 give 90 / 21 = 4.29.
    // The edges then round to 5, 9 and 14, making neighbouring modules 4 and 5 pixels wide.
    const double cell = side / modules;
    // Module edges are rounded to whole pixels so neighbours meet without seams.
    const auto edge = [&](int index) { return std::round(m_quietMargin + index * cell); };
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            if (m_symbol->getModule(x, y)) {
                painter->fillRect(QRectF(QPointF(edge(x), edge(y)), QPointF(edge(x + 1), edge(y + 1))), Qt::black);
            }
        }
    }
}

} // namespace zantrel
