#ifndef KAVREL_ENGINE_OUTPUTFRAMEQUEUE_H_
#define KAVREL_ENGINE_OUTPUTFRAMEQUEUE_H_

#include <cstddef>
#include <vector>

// First-in first-out list of the events that reached the pipeline's output.
// Each entry keeps its own copy of the frame: a module reuses its output
// records at every call, so a frame still waiting here would otherwise be
// overwritten when the last module runs again before the list is drained.
// Entries are recycled, so after warm-up nothing is allocated per frame.
class OutputFrameQueue {
 public:
  struct Entry {
    int type = 0;
    bool hasFrame = false;
    std::vector<unsigned char> frame;  // frameBytes long when hasFrame
  };

  explicit OutputFrameQueue(std::size_t frameBytes = 0) : frameBytes_(frameBytes) {}
  virtual ~OutputFrameQueue() = default;

  // Sets the frame size and empties the list.
  void Reset(std::size_t frameBytes);

  // Appends an event. With a frame, copies min(bytes, frameBytes) bytes and
  // zero-fills the rest of the entry's frame.
  void Push(int type, const void* frame, std::size_t bytes);
  // Oldest entry, or null when the list is empty; valid until the next Push or Pop.
  const Entry* Front() const;
  // Removes the oldest entry; the list must not be empty.
  void Pop();

  bool Empty() const { return count_ == 0; }
  std::size_t Size() const { return count_; }
  std::size_t FrameBytes() const { return frameBytes_; }

 private:
  std::size_t frameBytes_;
  std::vector<Entry> ring_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

#endif  // KAVREL_ENGINE_OUTPUTFRAMEQUEUE_H_
