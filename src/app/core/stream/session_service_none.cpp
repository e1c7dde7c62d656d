/*
 * Supplies a create() whose service hears no lock or sleep news.
 */
#include "app/core/stream/session_service.h"

namespace lumetra {

std::unique_ptr<SessionService> SessionService::create(QObject* parent) {
    return std::make_unique<NoSessionService>(parent);
}

}  // namespace lumetra
