/*
 * Builds the one shared table that links a module number to its host slot, addresses and factory.
 * It is built on the first call and kept until the program ends.
 */
#include "ModuleTable.h"

#include "QIROCMS_main.h"
#include "QIROMFCC_main.h"
#include "QIROMMSE_main.h"
#include "QIROVAD_main.h"
#include "QIROofe.h"

const ModuleTable& DefaultModuleTable() {
  // Position is not number: index 4 holds module 5, so look entries up by number.
  static const ModuleTable table = {
      {0, "QIROmmse", kSlotMmse, QIRO_ADDR_MMSE_SETUP, QIRO_ADDR_MMSE_DATA,
       &CreateHostedModule<QIROmmse>},
      {1, "QIROmfcc", kSlotMfcc, QIRO_ADDR_MFCC_SETUP, QIRO_ADDR_MFCC_DATA,
       &CreateHostedModule<QIROmfcc>},
      {2, "QIROcms", kSlotCms, QIRO_ADDR_CMS_SETUP, QIRO_ADDR_CMS_DATA,
       &CreateHostedModule<QIROcms>},
      {3, "QIROvad", kSlotVad, QIRO_ADDR_VAD_SETUP, QIRO_ADDR_VAD_DATA,
       &CreateHostedModule<QIROvad>},
      {5, "QIROofe", kSlotOfe, QIRO_ADDR_OFE_SETUP, QIRO_ADDR_OFE_DATA,
       &CreateHostedModule<QIROofe>},
  };
  return table;
}
