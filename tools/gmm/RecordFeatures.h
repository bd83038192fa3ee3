#ifndef KAVREL_TOOLS_RECORDFEATURES_H
#define KAVREL_TOOLS_RECORDFEATURES_H

#include <istream>
#include <string>
#include <vector>

#include "AudioConvert.h"
#include "FrameSet.h"
#include "FrameSync.h"
#include "RecordLayout.h"
#include "kind.h"

// Which data records of a stream to keep: by the utterance marks around
// them, or by known speech positions when read() is given them.
enum class FrameSelection {
  All,
  Speech,     // between a start and the following end / inside a speech range
  NonSpeech,  // outside every start .. end / outside every speech range
};

// Reads frame-sync records of 32-bit float feature vectors of one kind (a
// 4-byte type code, then the vector) and keeps the selected data records,
// reduced to another kind. Used to train the voice-activity models on the
// vectors the engine's feature chain writes.
class RecordFeatures {
 public:
  // Throws std::invalid_argument when the target kind names a component the
  // source kind lacks (the reduced vectors would be short).
  RecordFeatures(const KIND& source, const KIND& target, record::ByteOrder order,
                 FrameSelection selection);
  virtual ~RecordFeatures() = default;

  int dim() const { return conv_.get_veclen(); }
  int record_size() const { return record::FrameSyncRecordSize(sizeof(float), source_dim_); }

  // Reads records to the end of the stream, appending the kept vectors.
  // Returns false with a message for a stream that ends inside a record;
  // the vectors before it are kept.
  bool read(std::istream& in, FrameSet& out, std::string* error);
  // Same, but speech is known: data record k (counting from 0 in this
  // stream) stands for samples [k * shift, (k + 1) * shift) and is speech
  // when that overlaps a range; marks in the stream are ignored. For streams
  // the engine made without marks, so that its mean normalisation ran as it
  // does in use.
  bool read(std::istream& in, const std::vector<SampleRange>& speech, int shift, FrameSet& out,
            std::string* error);

 private:
  int source_dim_;
  KIND_CONV conv_;
  record::ByteOrder order_;
  FrameSelection selection_;
  bool read_records(std::istream& in, const std::vector<SampleRange>* speech, int shift,
                    FrameSet& out, std::string* error);

  std::vector<unsigned char> record_;
  std::vector<double> source_;
  std::vector<double> target_;
};

#endif  // KAVREL_TOOLS_RECORDFEATURES_H
