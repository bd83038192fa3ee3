#ifndef KAVREL_MODULES_QIROCMS_MAIN_H_
#define KAVREL_MODULES_QIROCMS_MAIN_H_

#include <memory>
#include <string>
#include <vector>

#include "PooledModule.h"
#include "QIROCMS_cms.h"

class QIROoptions;

// Engine module "QIROcms": cepstral mean normalisation of float feature
// vectors of the "Parameter" kind, by the method "CMSType" names; the
// vectors go on, same kind and length, to the next stage.
class QIROcms final : public PooledModule<float> {
 public:
  // The block of defaults handed to the option library, written from CmsOptions.
  static const std::string& DefaultsText();

  QIROcms(QIROevent2* events, QIROoptions* options, int outputAddress);

  // Reads the options ("dummy", "-config=<path>"), builds the normaliser and
  // the output-record pool; 0, or 1 after a message.
  int Initialize(int argc, char** argv) override;
  // Floats (type 2) of the vector length in and out.
  void GetDataParam(int* inType, int* inDim, int* outType, int* outDim) const override;
  void Terminate(int unused) override;

  int VectorLength() const { return veclen_; }
  const std::string& Type() const { return config_.type; }

 private:
  bool Built() const override { return cms_ != nullptr; }
  void OnData(const QIRO_Event& record) override;
  // Only an end flushes the normaliser, not an eof.
  void OnEnd() override;
  void OnTof() override;
  void PutVectors();

  CmsOptions config_;
  int veclen_ = 0;

  std::unique_ptr<CMS> cms_;
  std::vector<double> vector_;      // the vector being handed in
  std::vector<double> normalised_;  // the vector being handed on
};

#endif  // KAVREL_MODULES_QIROCMS_MAIN_H_
