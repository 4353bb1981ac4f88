// The install's progress channel to the page: numbers from 0 to 1.
#pragma once

namespace setup {

class ProgressChannel {
 public:
  virtual ~ProgressChannel() = default;
  // False when the value could not be delivered (the page is gone); callers
  // ignore that and go on.
  virtual bool send(double value) = 0;
};

// Sends when there is a channel; a failed send changes nothing.
inline void send_progress(ProgressChannel* channel, double value) {
  if (channel != nullptr) (void)channel->send(value);
}

}  // namespace setup
