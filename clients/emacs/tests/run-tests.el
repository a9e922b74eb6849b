;;; run-tests.el --- Run the Emacs client's tests in batch Emacs  -*- lexical-binding: t; -*-

;;; Commentary:

;; emacs --batch -Q -l clients/emacs/tests/run-tests.el [SELECTOR-REGEXP]
;;
;; Compiles trelvane.el and loads it, loads every *-test.el beside this file and runs
;; them with ERT.  The engine under test is $TRELVANE_ENGINE, else the release build of
;; this tree.  Prints "N passed, M failed" last and exits with status 1 on a failure.

;;; Code:

(require 'ert)

(defconst trelvane-test-dir (file-name-directory (or load-file-name buffer-file-name))
  "The folder of the tests.")

(add-to-list 'load-path (expand-file-name ".." trelvane-test-dir))

;; The client is tested as users run it, compiled (into a temporary folder, so that nothing
;; is left in the tree); if it does not compile, from its source, and the compile test fails.
(let* ((dir (make-temp-file "trelvane-tests-" t))
       (copy (expand-file-name "trelvane.el" dir)))
  (unwind-protect
      (progn
        (copy-file (expand-file-name "../trelvane.el" trelvane-test-dir) copy)
        (require 'bytecomp)
        (if (let ((inhibit-message t)) (byte-compile-file copy))
            (load (concat copy "c") nil t)
          (load (expand-file-name "../trelvane.el" trelvane-test-dir) nil t)))
    (delete-directory dir t)))
(load (expand-file-name "helpers.el" trelvane-test-dir) nil t)
(dolist (file (directory-files trelvane-test-dir t "-test\\.el\\'"))
  (load file nil t))

(let* ((selector (or (car command-line-args-left) t))
       (stats (ert-run-tests-batch selector))
       (failed (ert-stats-completed-unexpected stats))
       (passed (ert-stats-completed-expected stats)))
  (setq command-line-args-left nil)
  (message "%d passed, %d failed" passed failed)
  (kill-emacs (if (and (zerop failed) (> passed 0)) 0 1)))

;;; run-tests.el ends here
