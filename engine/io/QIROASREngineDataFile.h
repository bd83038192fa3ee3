// One data channel of the engine, input or output: a named file, a standard stream, or a TCP
// socket as client ("socket(host:port)") or as a server for one connection ("socket(port)").
// It moves whole records of the channel's format and converts their byte order.
#ifndef KAVREL_ENGINE_QIROASRENGINEDATAFILE_H_
#define KAVREL_ENGINE_QIROASRENGINEDATAFILE_H_

#include <csignal>
#include <memory>
#include <string>

#include "ByteOrder.h"

class QIROASREngineDataFile {
 public:
  // A server socket looks acceptAttempts times, 100 ms each, for its one connection.
  static constexpr int kDefaultAcceptAttempts = 300;

  explicit QIROASREngineDataFile(int acceptAttempts = kDefaultAcceptAttempts);
  virtual ~QIROASREngineDataFile();
  QIROASREngineDataFile(const QIROASREngineDataFile&) = delete;
  QIROASREngineDataFile& operator=(const QIROASREngineDataFile&) = delete;

  // Opens the channel named by path ("stdin", "stdout", "socket(...)" or a file name) for
  // records of count elements of size bytes in the given format and byte order (codes of
  // RecordLayout.h), and allocates the record buffer. False after a message on standard error.
  bool OpenFile(bool output, const char* path, unsigned char format, int size, int count,
                record::ByteOrder byteorder);

  // Reads exactly len bytes into buf and converts their byte order. Returns len, or -1 at the
  // end of input or on an error (an interrupted read counts as one); bytes of an incomplete
  // record are lost, said once on standard error, and so is a read error.
  int ReadData(int len, char* buf);

  // A flag that an interrupt clears: once it is 0, reads give -1 within about 100 ms even in
  // the middle of a record whose rest never comes. Null (the default): reads wait for data.
  void SetRunningFlag(const volatile std::sig_atomic_t* running) { running_ = running; }
  // Converts buf in place, then writes exactly len bytes. Returns len, or -1 on an error.
  int WriteData(int len, char* buf);

  // One transfer of at most len bytes: the count moved, 0 when a socket was not ready within
  // 10 ms (or an interrupt broke a write), -1 at the end of input or on an error.
  int ReadDataCore(int len, char* buf);
  int WriteDataCore(int len, char* buf);

  // Reverses the byte order of a record of len bytes when the channel's order is not the host's.
  void ConvertEndian(int len, char* buf);

  // Closes the channel's descriptors; standard input and output stay open.
  void CloseFile();

  // Whole records of RecordSize() bytes through Buffer(), as ReadData and WriteData.
  int ReadRecord() { return ReadData(recordSize_, buffer_.get()); }
  int WriteRecord() { return WriteData(recordSize_, buffer_.get()); }

  // Output held back: converts the record in Buffer() and keeps it with the records queued
  // before it, written together (in order) by Flush(), or when the queue is full. Returns
  // RecordSize(), or -1 when a write the full queue needed failed. Whoever queues must Flush()
  // before waiting for anything (input, say), so that holding back adds no delay.
  int QueueRecord();
  // Writes every queued record. False on an error (the queue is then dropped).
  bool Flush();
  // True while ReadRecord() would hand out a whole record from what was read ahead, without a
  // system call (and so without a wait).
  bool HasRecordReadAhead() const {
    return recordSize_ > 0 && aheadEnd_ - aheadStart_ >= recordSize_;
  }

  // Record size R of the channel's format, 0 for text formats.
  int RecordSize() const { return recordSize_; }
  // R + 10 bytes from OpenFile on; null for text formats.
  char* Buffer() const { return buffer_.get(); }

 private:
  bool OpenNamedFile();
  bool OpenSocket();
  bool ConnectClient();
  bool AcceptOneConnection();
  bool AllocateBuffer();
  bool IsSocket() const { return port_ != -1; }
  // The descriptor that carries a socket channel's data.
  int SocketDescriptor() const { return accepted_ != -1 ? accepted_ : descriptor_; }

  std::string path_;
  std::string host_;  // empty for a server socket
  int port_ = -1;     // -1 when the channel is not a socket
  int descriptor_ = -1;
  int elementSize_ = 0;
  int elementCount_ = 0;
  bool output_ = false;
  unsigned char format_ = 0;
  record::ByteOrder byteOrder_ = record::kLittle;
  record::ByteOrder hostByteOrder_;
  int recordSize_ = 0;
  std::unique_ptr<char[]> buffer_;
  int accepted_ = -1;  // the connection accepted by a server socket
  int acceptAttempts_;
  const volatile std::sig_atomic_t* running_ = nullptr;
  bool regularFile_ = false;  // reads from it never wait
  bool readFailed_ = false;   // a read error was reported
  // Input read ahead, not yet handed out: ahead_[aheadStart_ .. aheadEnd_).
  std::unique_ptr<char[]> ahead_;
  int aheadStart_ = 0;
  int aheadEnd_ = 0;
  // Output queued by QueueRecord(), not yet written: queue_[0 .. queued_).
  std::unique_ptr<char[]> queue_;
  int queueSize_ = 0;
  int queued_ = 0;
};

#endif  // KAVREL_ENGINE_QIROASRENGINEDATAFILE_H_
