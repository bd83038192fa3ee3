#ifndef BREVAN_APPLICATION_H
#define BREVAN_APPLICATION_H

#include <cstdint>
#include <memory>
#include <string>

#include "AppController.h"
#include "BinaryUtil.h"
#include "ROSConnector.h"
#include "RecordAssembler.h"
#include "SoundClient.h"
#include "VoiceServer.h"
#include "common.h"

// One life of the bridge: two engine processes, the data and sound
// connections of the speech service and the link with the ROS node, and the
// loop that moves every record between them. A connection failure ends the
// life (run returns true) and the caller builds a new one with new engines.
class Application {
 public:
  Application() = default;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;
  // Stops the engines and closes the data connection.
  virtual ~Application();

  // Builds the components; starts nothing and connects nothing. The link
  // with the ROS node of the previous life, when given, is kept: its
  // standard input goes on, and with it the robot's play-sound state and a
  // word being read.
  bool initialize(const std::string& app_dir, const std::string& mmse_setting,
                  const std::string& vad_setting, const std::string& server_ip, uint16_t recv_port,
                  uint16_t send_port, ROSConnectorPtr ros_connector = nullptr);
  ROSConnectorPtr rosConnector() const { return ros_connector_; }
  // Starts the engines, connects and streams. Returns true after a
  // connection failure and false once an interrupt was requested; engine,
  // ROS-link and unknown errors leave it as exceptions.
  bool run();
  // Stops both engines and closes the data connection.
  bool finalize();

  // Records an interrupt for the loop to act on; the only thing a signal
  // handler may do here.
  static void requestStop();
  static bool stopRequested();

 private:
  // Connects both connections, retrying every 5 seconds; false when an
  // interrupt cut the retries short. Throws as checkWhileWaiting.
  bool connect();
  // While no service is connected: throws when an engine has ended or the
  // ROS node has closed standard input; takes its play-sound words.
  void checkWhileWaiting();
  // What the wait of a pass found with something to read (or an end to see).
  struct Readable {
    bool suppressed = false;
    bool activity = false;
    bool sound = false;
    bool ros = false;
  };
  // One pass of the streaming loop.
  void stream();
  // Waits for the data connection, the engines, the sound port or the ROS
  // node, then reads what the data connection has and hands every whole
  // record to the engines. Says what else was found readable.
  Readable receiveRecords();
  // Puts the peer waiting for the data port in place of the silent data
  // connection; new engines when the old connection had sent anything.
  void replaceSilentConnection();
  // Writes every suppressed record that is ready back, most significant
  // byte first.
  void sendSuppressed();
  // Closes both connections and drops every queued record.
  void dropConnections();

  AppControllerPtr app_controller_;
  VoiceServerPtr voice_server_;
  SoundClientPtr sound_client_;
  ROSConnectorPtr ros_connector_;
  std::string app_dir_;
  std::string mmse_setting_;
  std::string vad_setting_;
  std::string server_ip_;
  uint16_t recv_port_ = 0;
  uint16_t send_port_ = 0;

  // The data connection's records being put together: records can arrive
  // in pieces, and only whole ones may go to the engines. One read takes up
  // to 32 of them.
  RecordAssembler records_{framesync::VOICE_SERVER_FRAME_SIZE, 32};
  // The suppressed records of a pass, for one write.
  ByteArray outgoing_;
};

typedef std::shared_ptr<Application> ApplicationPtr;

#endif  // BREVAN_APPLICATION_H
