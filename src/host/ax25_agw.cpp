#include "host/ax25_agw.h"

#include "core/station.h"

namespace tw {

void AgwInit(Station&) {}
void AgwDone(Station&) {}
void AgwClientConnect(Station&, int) {}
void AgwClientRead(Station&, int, const std::uint8_t*, std::size_t) {}
void AgwClientLost(Station&, int) {}
void AgwDispatch(Station&, int, const std::uint8_t*, std::size_t) {}
void AgwSendToClient(Station&, int, const std::vector<std::uint8_t>&) {}
void AgwNotifyConnected(Station&, int, int, int, const std::string&) {}
void AgwNotifyDisconnected(Station&, int, int, const std::string&) {}
void AgwDeliverData(Station&, int, int, std::uint8_t, const std::string&,
                    const std::vector<std::uint8_t>&) {}
void AgwSendRaw(Station&, int, const Frame&) {}
void AgwSendMonitor(Station&, int, int, const Frame&) {}

}  // namespace tw
