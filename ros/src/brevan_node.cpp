// brevan_node: runs the Brevan bridge for a robot. It starts Brevan with the
// settings of its private parameters, owns its standard input (play-sound words)
// and output (frame-sync records), publishes the utterances and the speech
// activity, forwards the bridge's log to rosconsole and stops the bridge when
// the node ends.
#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <ros/callback_queue.h>
#include <ros/ros.h>
#include <std_msgs/Bool.h>

#include <brevan_ros/AudioFrame.h>
#include <brevan_ros/Utterance.h>

#include "BridgeProcess.h"
#include "BridgeStreams.h"

namespace brevan_ros {
namespace {

volatile sig_atomic_t g_stop_signal = 0;

void onStopSignal(int signum) { g_stop_signal = signum; }

// A parameter the node cannot work with.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Settings {
  std::string run_dir;
  std::string brevan = "./Brevan";
  std::string kavrel = "./Kavrel";
  std::string mmse = "./Kavrel.mmse.ini";
  std::string vad = "./Kavrel.vad.ini";
  std::string ipaddr = "127.0.0.1";
  int client_port = 5002;
  int server_port = 16001;
  std::string log_level = "info";
  int sample_rate = 16000;
  bool publish_frames = false;
  double stop_timeout = 10.0;
  int cpu = -1;  // -1: the bridge and its engines wherever the system puts them

  std::vector<std::string> bridgeArguments() const {
    std::vector<std::string> args = {"--ipaddr=" + ipaddr,
                                     "--client_port=" + std::to_string(client_port),
                                     "--server_port=" + std::to_string(server_port),
                                     "--mmse=" + mmse,
                                     "--vad=" + vad,
                                     "--binary=" + kavrel,
                                     "--log_level=" + log_level};
    if (cpu != -1) {
      args.push_back("--cpu=" + std::to_string(cpu));
    }
    return args;
  }
};

// Typed reads of private parameters: an absent parameter keeps its default,
// one of the wrong type is an error that names it.
class Parameters {
 public:
  explicit Parameters(ros::NodeHandle& node) : node_(node) {}

  void read(const std::string& name, std::string& value) {
    XmlRpc::XmlRpcValue raw;
    if (!fetch(name, raw)) {
      return;
    }
    if (raw.getType() != XmlRpc::XmlRpcValue::TypeString) {
      throw SettingsError("parameter ~" + name + " must be a string");
    }
    value = static_cast<std::string>(raw);
  }

  void read(const std::string& name, int& value, int low, int high) {
    XmlRpc::XmlRpcValue raw;
    if (!fetch(name, raw)) {
      return;
    }
    if (raw.getType() != XmlRpc::XmlRpcValue::TypeInt || static_cast<int>(raw) < low ||
        static_cast<int>(raw) > high) {
      throw SettingsError("parameter ~" + name + " must be an integer from " +
                          std::to_string(low) + " to " + std::to_string(high) + ", not " +
                          raw.toXml());
    }
    value = static_cast<int>(raw);
  }

  void read(const std::string& name, bool& value) {
    XmlRpc::XmlRpcValue raw;
    if (!fetch(name, raw)) {
      return;
    }
    if (raw.getType() != XmlRpc::XmlRpcValue::TypeBoolean) {
      throw SettingsError("parameter ~" + name + " must be true or false");
    }
    value = static_cast<bool>(raw);
  }

  void read(const std::string& name, double& value) {
    XmlRpc::XmlRpcValue raw;
    if (!fetch(name, raw)) {
      return;
    }
    if (raw.getType() == XmlRpc::XmlRpcValue::TypeInt) {
      value = static_cast<int>(raw);
    } else if (raw.getType() == XmlRpc::XmlRpcValue::TypeDouble) {
      value = static_cast<double>(raw);
    } else {
      throw SettingsError("parameter ~" + name + " must be a number");
    }
  }

 private:
  bool fetch(const std::string& name, XmlRpc::XmlRpcValue& raw) {
    return node_.hasParam(name) && node_.getParam(name, raw);
  }

  ros::NodeHandle& node_;
};

std::string inRunDir(const std::string& run_dir, const std::string& path) {
  return !path.empty() && path[0] == '/' ? path : run_dir + "/" + path;
}

void requireFile(const Settings& s, const std::string& parameter, const std::string& what,
                 const std::string& path, bool executable) {
  const std::string full = inRunDir(s.run_dir, path);
  struct stat info {};
  if (path.empty() || ::stat(full.c_str(), &info) != 0) {
    throw SettingsError(what + " not found: " + full + " (parameter ~" + parameter +
                        ", relative to ~run_dir)");
  }
  if (!S_ISREG(info.st_mode)) {
    throw SettingsError(what + " is not a file: " + full + " (parameter ~" + parameter + ")");
  }
  if (::access(full.c_str(), executable ? X_OK : R_OK) != 0) {
    throw SettingsError(what + " is not " + (executable ? "executable" : "readable") + ": " +
                        full + " (parameter ~" + parameter + ")");
  }
}

Settings readSettings(ros::NodeHandle& node) {
  Settings s;
  Parameters p(node);
  p.read("run_dir", s.run_dir);
  p.read("brevan", s.brevan);
  p.read("kavrel", s.kavrel);
  p.read("mmse", s.mmse);
  p.read("vad", s.vad);
  p.read("ipaddr", s.ipaddr);
  p.read("client_port", s.client_port, 1, 65535);
  p.read("server_port", s.server_port, 1, 65535);
  p.read("log_level", s.log_level);
  p.read("sample_rate", s.sample_rate, 1, 1000000);
  p.read("publish_frames", s.publish_frames);
  p.read("stop_timeout", s.stop_timeout);
  p.read("cpu", s.cpu, -1, CPU_SETSIZE - 1);

  if (s.run_dir.empty()) {
    throw SettingsError("parameter ~run_dir is not set: give the folder that holds Brevan, "
                        "Kavrel and the engine settings");
  }
  struct stat info {};
  if (::stat(s.run_dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    throw SettingsError("run directory not found: " + s.run_dir + " (parameter ~run_dir)");
  }
  requireFile(s, "brevan", "Brevan", s.brevan, true);
  requireFile(s, "kavrel", "the engine Kavrel", s.kavrel, true);
  requireFile(s, "mmse", "the noise-suppression engine settings", s.mmse, false);
  requireFile(s, "vad", "the voice-activity engine settings", s.vad, false);
  in_addr address {};
  if (::inet_pton(AF_INET, s.ipaddr.c_str(), &address) != 1) {
    throw SettingsError("parameter ~ipaddr must be an IPv4 address, not \"" + s.ipaddr + "\"");
  }
  static const std::map<std::string, ros::console::levels::Level> levels = {
      {"err", ros::console::levels::Error},
      {"warn", ros::console::levels::Warn},
      {"info", ros::console::levels::Info},
      {"debug", ros::console::levels::Debug}};
  if (levels.count(s.log_level) == 0) {
    throw SettingsError("parameter ~log_level must be err, warn, info or debug, not \"" +
                        s.log_level + "\"");
  }
  if (!(s.stop_timeout > 0)) {
    throw SettingsError("parameter ~stop_timeout must be more than 0 seconds");
  }
  // The bridge's level is the node's too, so that what the bridge logs is shown.
  if (ros::console::set_logger_level(ROSCONSOLE_DEFAULT_NAME, levels.at(s.log_level))) {
    ros::console::notifyLoggerLevelsChanged();
  }
  return s;
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class BrevanNode {
 public:
  BrevanNode(ros::NodeHandle& node, const Settings& settings) : settings_(settings) {
    utterance_pub_ = node.advertise<Utterance>("utterance", 10);
    speech_pub_ = node.advertise<std_msgs::Bool>("speech_active", 10, true);
    if (settings_.publish_frames) {
      // Room for a burst (a service streaming faster than real time) while a
      // subscriber is a moment late: 20 s of audio.
      frame_pub_ = node.advertise<AudioFrame>("frames", 2000);
    }
    speaking_sub_ = node.subscribe("robot_speaking", 10, &BrevanNode::onRobotSpeaking, this);
  }

  // Runs the bridge until the node is asked to end or the bridge ends on its
  // own; the node's exit status.
  int run() {
    try {
      bridge_.start(settings_.run_dir, settings_.brevan, settings_.bridgeArguments());
    } catch (const std::exception& e) {
      ROS_ERROR("%s", e.what());
      return 1;
    }
    ROS_INFO("Brevan started (pid %d) in %s: data port %d, sound port %s:%d",
             static_cast<int>(bridge_.pid()), settings_.run_dir.c_str(), settings_.server_port,
             settings_.ipaddr.c_str(), settings_.client_port);

    bool stopping = false;
    bool killed = false;
    Clock::time_point stop_asked;
    Clock::time_point last_engine_check = Clock::now();
    int status = 0;
    while (!bridge_.reap(status)) {
      pump(10);
      if (!stopping && (g_stop_signal != 0 || !ros::ok())) {
        ROS_INFO("stopping Brevan");
        stopping = true;
        stop_asked = Clock::now();
        bridge_.interrupt();
      }
      if (!stopping && secondsSince(last_engine_check) >= 1.0) {
        last_engine_check = Clock::now();
        const std::vector<pid_t> dead = bridge_.deadEngines();
        if (!dead.empty()) {
          fatal_ = "an engine of Brevan (pid " + std::to_string(dead.front()) +
                   ") has ended, its messages are above";
          stopping = true;
          stop_asked = Clock::now();
          bridge_.interrupt();
        }
      }
      if (stopping && !killed && secondsSince(stop_asked) > settings_.stop_timeout) {
        ROS_WARN("Brevan did not stop within %.1f s of its interrupt: killing it and its engines",
                 settings_.stop_timeout);
        bridge_.killGroup();
        killed = true;
      }
    }
    const bool asked = stopping && fatal_.empty();

    // What it wrote last (its final log lines above all) is still in the pipes.
    const Clock::time_point drain_start = Clock::now();
    while ((bridge_.stdoutFd() >= 0 || bridge_.stderrFd() >= 0) && secondsSince(drain_start) < 2.0) {
      pump(10);
    }
    flushLog();
    bridge_.closeStdin();
    bool left_behind = false;
    if (bridge_.groupAlive()) {
      left_behind = true;
      bridge_.killGroup();
      const Clock::time_point kill_time = Clock::now();
      while (bridge_.groupAlive() && secondsSince(kill_time) < 5.0) {
        ::usleep(10000);
      }
    }
    bridge_.closeOutputs();

    const std::string how = describeStatus(status);
    if (left_behind) {
      ROS_ERROR("Brevan ended (%s) but left processes running; they were killed", how.c_str());
    }
    if (asked) {
      ROS_INFO("Brevan stopped (%s)%s", how.c_str(),
               left_behind ? "" : ", no engine left running");
      return left_behind || killed ? 1 : 0;
    }
    if (!fatal_.empty()) {
      ROS_ERROR("%s: Brevan stopped (%s); the node shuts down", fatal_.c_str(), how.c_str());
      return 1;
    }
    std::string errors = last_errors_.empty() ? "no error message" : "its last errors: ";
    for (size_t i = 0; i < last_errors_.size(); ++i) {
      errors += (i == 0 ? "" : " | ") + last_errors_[i];
    }
    ROS_ERROR("Brevan ended on its own (%s), %s; the node shuts down", how.c_str(),
              errors.c_str());
    return 1;
  }

 private:
  void onRobotSpeaking(const std_msgs::Bool& message) { robot_speaking_ = message.data; }

  // One round: what the bridge wrote, the ROS callbacks, the play-sound word.
  void pump(int timeout_ms) {
    pollfd fds[2] = {{bridge_.stdoutFd(), POLLIN, 0}, {bridge_.stderrFd(), POLLIN, 0}};
    if (::poll(fds, 2, timeout_ms) > 0) {
      if (fds[0].revents != 0) {
        readRecords();
      }
      if (fds[1].revents != 0) {
        readLog();
      }
    }
    ros::getGlobalCallbackQueue()->callAvailable(ros::WallDuration(0));
    sendPlaySound();
  }

  // Reads what is pending on the bridge's standard output, at most 1 MiB, so
  // that a fast stream does not starve the callbacks.
  void readRecords() {
    char buffer[65536];
    for (int round = 0; round < 16; ++round) {
      const ssize_t got = ::read(bridge_.stdoutFd(), buffer, sizeof buffer);
      if (got > 0) {
        records_.clear();
        splitter_.feed(buffer, static_cast<size_t>(got), records_);
        for (Record& record : records_) {
          handleRecord(record);
        }
        continue;
      }
      if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        if (splitter_.pendingBytes() != 0) {
          ROS_WARN("Brevan's output ended inside a record (%zu bytes dropped)",
                   splitter_.pendingBytes());
        }
        bridge_.closeStdoutForReading();
      }
      return;
    }
  }

  void handleRecord(Record& record) {
    const ros::Time now = ros::Time::now();
    if (settings_.publish_frames) {
      AudioFrame frame;
      frame.header.stamp = now;
      frame.kind = record.kind;
      frame.samples = record.samples;
      frame_pub_.publish(frame);
    }
    switch (cutter_.take(record)) {
      case UtteranceCutter::Step::kRestarted:
        // Activity stays in pairs: the dropped one ends before the new one starts.
        ROS_WARN("an utterance without an end mark was dropped (%zu samples)",
                 cutter_.droppedSamples());
        publishSpeech(false);
        [[fallthrough]];
      case UtteranceCutter::Step::kStarted:
        utterance_start_ = now;
        publishSpeech(true);
        break;
      case UtteranceCutter::Step::kFinished: {
        Utterance utterance;
        utterance.header.stamp = utterance_start_;
        utterance.sample_rate = static_cast<uint32_t>(settings_.sample_rate);
        utterance.samples.swap(cutter_.finished());
        ROS_DEBUG("utterance of %zu samples", utterance.samples.size());
        utterance_pub_.publish(utterance);
        publishSpeech(false);
        break;
      }
      case UtteranceCutter::Step::kNone:
        break;
    }
  }

  void publishSpeech(bool active) {
    std_msgs::Bool message;
    message.data = active;
    speech_pub_.publish(message);
  }

  void readLog() {
    char buffer[8192];
    for (int round = 0; round < 16; ++round) {
      const ssize_t got = ::read(bridge_.stderrFd(), buffer, sizeof buffer);
      if (got > 0) {
        lines_.clear();
        log_splitter_.feed(buffer, static_cast<size_t>(got), lines_);
        for (const std::string& line : lines_) {
          forwardLog(line);
        }
        continue;
      }
      if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        flushLog();
        bridge_.closeStderrForReading();
      }
      return;
    }
  }

  void flushLog() {
    lines_.clear();
    log_splitter_.flush(lines_);
    for (const std::string& line : lines_) {
      forwardLog(line);
    }
  }

  void forwardLog(const std::string& line) {
    if (line.empty()) {
      return;
    }
    if (line + " " == LogSplitter::kConnecting) {
      // A new connection attempt, perhaps of a rebuilt bridge that has
      // forgotten the play-sound state: it is told again.
      bridge_speaking_.reset();
    }
    const LogLine log = classifyLogLine(line);
    switch (log.level) {
      case LogLevel::kDebug:
        ROS_DEBUG_NAMED("bridge", "Brevan: %s", log.text.c_str());
        break;
      case LogLevel::kInfo:
        ROS_INFO_NAMED("bridge", "Brevan: %s", log.text.c_str());
        break;
      case LogLevel::kWarn:
        ROS_WARN_NAMED("bridge", "Brevan: %s", log.text.c_str());
        break;
      case LogLevel::kError:
        ROS_ERROR_NAMED("bridge", "Brevan: %s", log.text.c_str());
        last_errors_.push_back(log.text);
        if (last_errors_.size() > 3) {
          last_errors_.pop_front();
        }
        break;
    }
  }

  // Writes the play-sound word when the robot's state differs from what the
  // bridge was told. Only into an empty pipe: the bridge reads 256 bytes at a
  // time and would take a word cut at that limit for two unknown words, and
  // only the newest state matters.
  void sendPlaySound() {
    if (bridge_.stdinFd() < 0 || (bridge_speaking_ && *bridge_speaking_ == robot_speaking_)) {
      return;
    }
    int pending = 0;
    if (::ioctl(bridge_.stdinFd(), FIONREAD, &pending) != 0 || pending != 0) {
      return;
    }
    const bool speaking = robot_speaking_;
    const std::string word = speaking ? "play_sound_on\n" : "play_sound_off\n";
    const ssize_t written = ::write(bridge_.stdinFd(), word.data(), word.size());
    if (written != static_cast<ssize_t>(word.size())) {
      return;  // a full pipe is tried again; a bridge that is gone is noticed by its end
    }
    bridge_speaking_ = speaking;
    ROS_DEBUG("told Brevan %s", word.substr(0, word.size() - 1).c_str());
    // The bridge drops its records while the robot plays sound, so an open
    // utterance gets no end mark.
    if (speaking && cutter_.abandon()) {
      ROS_INFO("the robot speaks: the open utterance is dropped (%zu samples)",
               cutter_.droppedSamples());
      publishSpeech(false);
    }
  }

  Settings settings_;
  BridgeProcess bridge_;
  ros::Publisher utterance_pub_;
  ros::Publisher speech_pub_;
  ros::Publisher frame_pub_;
  ros::Subscriber speaking_sub_;

  RecordSplitter splitter_;
  std::vector<Record> records_;
  UtteranceCutter cutter_;
  ros::Time utterance_start_;
  LogSplitter log_splitter_;
  std::vector<std::string> lines_;
  std::deque<std::string> last_errors_;
  std::string fatal_;

  bool robot_speaking_ = false;
  // What the bridge was last told; unknown after it may have been rebuilt.
  std::optional<bool> bridge_speaking_ = false;
};

}  // namespace
}  // namespace brevan_ros

int main(int argc, char** argv) {
  // The node stops the bridge itself on SIGINT and SIGTERM before ROS shuts
  // down, so that the stop is still reported on /rosout.
  ros::init(argc, argv, "brevan", ros::init_options::NoSigintHandler);
  struct sigaction action {};
  action.sa_handler = brevan_ros::onStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // Log lines reach a pipe or file (roslaunch, a test) as they are written.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // A bridge that has gone away must show as a failed write, not kill the node.
  signal(SIGPIPE, SIG_IGN);

  ros::NodeHandle node("~");
  int status = 1;
  try {
    const brevan_ros::Settings settings = brevan_ros::readSettings(node);
    brevan_ros::BrevanNode bridge_node(node, settings);
    status = bridge_node.run();
  } catch (const brevan_ros::SettingsError& e) {
    ROS_ERROR("bad settings: %s", e.what());
  } catch (const std::exception& e) {
    ROS_ERROR("%s", e.what());
  }
  ros::shutdown();
  return status;
}
