;;; helpers.el --- Shared by the Emacs client's tests  -*- lexical-binding: t; -*-

;;; Commentary:

;; Where the engine under test and the stand-in engine are, starting and always closing
;; an engine, waiting for a condition, and telling whether a process is gone.

;;; Code:

(require 'trelvane)

(defconst trelvane-test-root
  (expand-file-name "../../.." (file-name-directory (or load-file-name buffer-file-name)))
  "The root of the source tree.")

(defconst trelvane-test-engine
  (let ((given (getenv "TRELVANE_ENGINE")))
    (expand-file-name (if (and given (> (length given) 0))
                          given
                        "build/release/engine/trelvane-engine")
                      trelvane-test-root))
  "The engine under test: $TRELVANE_ENGINE, else the release build of this tree.")

(defconst trelvane-test-engine-commands-text
  (let ((given (getenv "TRELVANE_ENGINE_COMMANDS")))
    (if (and given (> (length given) 0))
        given
      (with-temp-buffer
        (insert-file-contents (expand-file-name "engine/protocol_names.json" trelvane-test-root))
        (json-serialize (vconcat (mapcar (lambda (command) (gethash "name" command))
                                         (gethash "commands" (json-parse-buffer))))))))
  "Hello's command list as the engine writes it, from the one list the engine is built from.
CTest passes it in $TRELVANE_ENGINE_COMMANDS; run by hand, the tests read the list itself.")

(defconst trelvane-test-engine-commands
  (json-parse-string trelvane-test-engine-commands-text)
  "Hello's command list as a vector of strings.")

(defconst trelvane-test-stand-in
  (expand-file-name "clients/emacs/tests/stand-in-engine" trelvane-test-root)
  "The stand-in engine that plays the faults the engine never commits.")

;; The contract every client keeps, and doubles given exactly by their bits.

(defconst trelvane-test-contract
  (with-temp-buffer
    (insert-file-contents (expand-file-name "conformance/contract.json" trelvane-test-root))
    (json-parse-buffer :object-type 'hash-table))
  "The client contract, conformance/contract.json, as hash tables and vectors.")

(defun trelvane-test-bits-float (hex)
  "The double whose IEEE-754 bits are the 16 hex digits HEX."
  (let* ((bits (string-to-number hex 16))
         (field (logand (ash bits -52) #x7ff))
         (fraction (logand bits (1- (ash 1 52))))
         (magnitude (if (= field 0)
                        (ldexp (float fraction) -1074)
                      (ldexp (float (+ fraction (ash 1 52))) (- field 1075)))))
    (if (= (ash bits -63) 1) (- magnitude) magnitude)))

(defun trelvane-test-float-bits (x)
  "The IEEE-754 bits of the double X as an integer."
  (let* ((fraction-and-exponent (frexp (abs x)))
         (field (if (= x 0) 0 (max 0 (+ (cdr fraction-and-exponent) 1022))))
         (fraction (if (= field 0)
                       (truncate (ldexp (abs x) 1074))
                     (- (truncate (ldexp (car fraction-and-exponent) 53)) (ash 1 52)))))
    (+ (if (or (< x 0) (eql x -0.0)) (ash 1 63) 0) (ash field 52) fraction)))

(defun trelvane-test-hex (x)
  "The 16 hex digits of the bits of the double X."
  (format "%016x" (trelvane-test-float-bits x)))

(defmacro trelvane-test-with-engine (var args &rest body)
  "Run BODY with VAR bound to an engine started with ARGS, closed afterwards."
  (declare (indent 2))
  `(let ((,var (trelvane-start :program trelvane-test-engine ,@args)))
     (unwind-protect (progn ,@body)
       (trelvane-close ,var 1))))

(defmacro trelvane-test-with-stand-in (mode &rest body)
  "Run BODY with the stand-in engine's mode set to MODE."
  (declare (indent 1))
  `(let ((process-environment (append (list (concat "STAND_IN_MODE=" ,mode)
                                            (concat "STAND_IN_ENGINE=" trelvane-test-engine))
                                      process-environment)))
     ,@body))

(defun trelvane-test-wait-until (predicate &optional timeout)
  "Serve processes and timers until PREDICATE holds or TIMEOUT seconds pass.
Return the last value of PREDICATE."
  (let ((deadline (+ (float-time) (or timeout 10))))
    (while (and (not (funcall predicate)) (< (float-time) deadline))
      (accept-process-output nil 0.02))
    (funcall predicate)))

(defun trelvane-test-gone-p (pid)
  "Whether no live process has PID (a zombie awaiting its reaper counts as gone)."
  (let ((stat (format "/proc/%d/stat" pid)))
    (or (not (file-exists-p stat))
        (with-temp-buffer
          (ignore-errors (insert-file-contents stat))
          (or (zerop (buffer-size))
              (progn (goto-char (point-max))
                     (search-backward ")")
                     (looking-at ") Z")))))))

(defun trelvane-test-wait-gone (pid)
  "Whether PID is gone within five seconds."
  (trelvane-test-wait-until (lambda () (trelvane-test-gone-p pid)) 5))

(defun trelvane-test-catch (function)
  "Call FUNCTION; return the `trelvane-error' it signals, or nil."
  (condition-case err (progn (funcall function) nil)
    (trelvane-error err)))

;;; helpers.el ends here
