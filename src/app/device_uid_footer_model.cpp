#include "device_uid_footer_model.h"

#include "app/app_context.h"
#include "core/platform/clipboard.h"

#include <QTimer>

namespace zantrel {

DeviceUidFooterModel::DeviceUidFooterModel(QObject *parent)
    : QObject(parent)
{
}

void DeviceUidFooterModel::copyUid(const QString &uid)
{
    try {
        AppContext::instance().container().read(platform::clipboardProvider)->setText(uid);
    } catch (const std::exception &) {
        return;
    }
    setCopied(true);
    // Each press waits on its own; the model is the context, so a footer that is gone is
    // not touched.
    QTimer::singleShot(feedbackMs, this, [this] { setCopied(false); });
}

void DeviceUidFooterModel::setCopied(bool copied)
{
    if (m_copied != copied) {
        m_copied = copied;
        Q_EMIT copiedChanged();
    }
}

} // namespace zantrel
