"""Tests of the quality measures against cases whose answers are known."""

import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import metrics  # noqa: E402


class SiSdrTest(unittest.TestCase):
    def setUp(self):
        rng = np.random.default_rng(1)
        self.reference = rng.standard_normal(16000)
        self.noise = rng.standard_normal(16000)
        self.reference -= self.reference.mean()
        self.noise -= self.noise.mean()
        # Remove the noise's projection on the reference, so the ratio is exact.
        self.noise -= np.dot(self.noise, self.reference) / np.dot(self.reference,
                                                                  self.reference) * self.reference

    def test_scaling_does_not_change_the_ratio(self):
        for gain in (0.01, 1.0, 7.5, -3.0):
            for want_db in (-5.0, 0.0, 10.0, 30.0):
                scale = np.sqrt(np.sum(self.reference**2) / np.sum(self.noise**2) /
                                10**(want_db / 10))
                mixture = gain * (self.reference + scale * self.noise)
                self.assertAlmostEqual(metrics.si_sdr(mixture, self.reference), want_db, places=6)

    def test_short_estimate_is_padded_and_offset_is_ignored(self):
        self.assertGreater(metrics.si_sdr(self.reference + 100.0, self.reference), 100.0)
        half = metrics.si_sdr(self.reference[:8000], self.reference)
        self.assertAlmostEqual(half, 10 * np.log10(1.0), delta=0.2)

    def test_delay_is_found_and_undone(self):
        for lag in (-37, 0, 5, 96):
            delayed = metrics.align(self.reference, -lag)
            self.assertEqual(metrics.best_lag(delayed, self.reference, 200), lag)
            # Only the samples shifted out at the edges are lost.
            realigned = metrics.align(delayed, lag)
            self.assertGreater(metrics.si_sdr(realigned, self.reference), 20.0)


class FrameScoreTest(unittest.TestCase):
    def test_known_decision_table(self):
        # 3 hits, 1 false alarm, 2 misses, 4 correct rejections.
        truth = [1, 1, 1, 1, 1, 0, 0, 0, 0, 0]
        decided = [1, 1, 1, 0, 0, 1, 0, 0, 0, 0]
        score = metrics.FrameScore()
        score.add(decided, truth)
        self.assertEqual((score.tp, score.fp, score.fn, score.tn), (3, 1, 2, 4))
        self.assertAlmostEqual(score.precision(), 0.75)
        self.assertAlmostEqual(score.recall(), 0.6)
        self.assertAlmostEqual(score.f1(), 2 * 0.75 * 0.6 / 1.35)

    def test_missing_frames_count_as_non_speech_and_items_add_up(self):
        score = metrics.FrameScore()
        score.add([1], [1, 1])
        score.add([0, 0], [0, 1])
        self.assertEqual((score.tp, score.fp, score.fn, score.tn), (1, 0, 2, 1))

    def test_nothing_detected_scores_zero(self):
        score = metrics.FrameScore()
        score.add([0, 0], [0, 0])
        self.assertEqual((score.precision(), score.recall(), score.f1()), (0.0, 0.0, 0.0))

    def test_frame_labels_use_the_frame_centre(self):
        labels = metrics.frame_labels([(80, 240), (400, 401)], 5, 160)
        self.assertEqual(labels.tolist(), [True, False, True, False, False])


class UtteranceScoreTest(unittest.TestCase):
    def test_segments_of_a_decision_sequence(self):
        self.assertEqual(metrics.segments([1, 1, 0, 0, 1, 0, 1]), [(0, 2), (4, 5), (6, 7)])
        self.assertEqual(metrics.segments([]), [])

    def test_found_split_merged_false_and_boundary_errors(self):
        reference = [(10, 20), (30, 40), (50, 60), (70, 80), (90, 100)]
        detected = [(8, 22),  # one to one: start -2, end +2
                    (29, 33), (35, 41),  # splits the second
                    (55, 75),  # merges the third and fourth
                    (120, 130)]  # false alarm; the fifth is missed
        score = metrics.UtteranceScore()
        score.add(detected, reference)
        self.assertEqual((score.utterances, score.found, score.split, score.merged,
                          score.false_alarms), (5, 4, 1, 1, 1))
        self.assertEqual((score.start_errors, score.end_errors), ([-2], [2]))
        self.assertFalse(score.all_found_none_split_or_merged())

        clean = metrics.UtteranceScore()
        clean.add([(9, 21), (31, 39)], [(10, 20), (30, 40)])
        self.assertTrue(clean.all_found_none_split_or_merged())
        self.assertEqual((clean.start_errors, clean.end_errors), ([-1, 1], [1, -1]))

    def test_pauses_bridged_by_length(self):
        reference = [(10, 20), (50, 60), (65, 80), (200, 210)]
        # One segment spans the 5-frame pause, one only touches the 30-frame
        # pause's second side, the 120-frame pause is kept apart.
        detected = [(10, 21), (49, 80), (199, 211)]
        score = metrics.UtteranceScore()
        score.add(detected, reference)
        self.assertEqual(score.pauses, [(30, False), (5, True), (120, False)])
        self.assertEqual(score.bridged_share(0), 1 / 3)
        self.assertEqual(score.bridged_share(0, 30), 1.0)
        self.assertEqual(score.bridged_share(30), 0.0)
        self.assertTrue(np.isnan(score.bridged_share(500)))
        # A segment over both sides of a pause bridges it, even with a split beside it.
        whole = metrics.UtteranceScore()
        whole.add([(5, 55), (57, 58)], [(10, 20), (50, 60)])
        self.assertEqual(whole.pauses, [(30, True)])


if __name__ == "__main__":
    unittest.main()
