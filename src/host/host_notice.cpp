#include "host/host_notice.h"

#include "core/station.h"

namespace tw {

void NoticeHostDrop(Station& st, HostDropsNoticed& noticed, HostDrop cause,
                    const std::string& text) {
  const auto bit = static_cast<HostDropsNoticed>(1u << static_cast<unsigned>(cause));
  if (noticed & bit) return;
  noticed |= bit;
  if (st.platform.ui) st.platform.ui->ShowNotice(text);
}

}  // namespace tw
