;;; engine-test.el --- The Emacs client against the real engine  -*- lexical-binding: t; -*-

;;; Commentary:

;; Requests, answers and errors; many in flight; long answers; exact numbers through the
;; engine; timeouts, cancelling and waiting from inside a callback; closing.

;;; Code:

(require 'ert)
(require 'trelvane)

(ert-deftest trelvane-start-says-hello-and-close-leaves-no-process ()
  (let* ((engine (trelvane-start :program trelvane-test-engine))
         (pid (trelvane-engine-pid engine))
         (info (trelvane-engine-info engine)))
    (should (equal (gethash "protocol" info) 1))
    (should (equal (gethash "commands" info) trelvane-test-engine-commands))
    (should (equal (gethash "engine" info) trelvane-version))
    ;; Quitting Emacs must never ask about these processes.
    (should-not (process-query-on-exit-flag (trelvane--engine-process engine)))
    (should-not (process-query-on-exit-flag (trelvane--engine-stderr-process engine)))
    (should (equal (trelvane-close engine)
                   '(:status 0 :signal nil :diagnostic nil :stderr nil :output-closed nil)))
    (should (trelvane-test-gone-p pid))
    (should-not (process-live-p (trelvane--engine-stderr-process engine)))
    (should (eq (car (trelvane-test-catch (lambda () (trelvane-ping engine 1)))) 'trelvane-closed))
    (should (trelvane-close engine))))

(ert-deftest trelvane-engine-errors-carry-code-and-message-as-sent ()
  (trelvane-test-with-engine engine ()
    (dolist (case '(("no\tsuch \"command\"" nil "unknown_command" "no command \"no\tsuch \"command\"\"")
                    ("hello" (("protocol" . 2)) "protocol_mismatch"
                     "the add-on speaks protocol 2, and this engine speaks 1")
                    ("hello" ((protocol . 1.0)) "bad_args" "hello needs \"protocol\", a number")))
      (let ((err (trelvane-test-catch
                  (lambda () (trelvane-request-sync engine (nth 0 case) (nth 1 case))))))
        (should (eq (car err) 'trelvane-engine-error))
        (should (equal (trelvane-error-get err :code) (nth 2 case)))
        (should (equal (trelvane-error-get err :message) (nth 3 case)))
        (should (integerp (trelvane-error-get err :id)))))
    (should (equal (trelvane-ping engine [1 "x"]) [1 "x"]))))

(ert-deftest trelvane-two-thousand-pipelined-requests-come-back-in-order ()
  (trelvane-test-with-engine engine ()
    (let ((answers nil))
      (dotimes (i 2000)
        (trelvane-request engine "ping" `((echo . [,i ,(number-to-string i)]))
                          (lambda (result error)
                            (push (or error (gethash "echo" result)) answers))))
      (should (trelvane-test-wait-until (lambda () (= (length answers) 2000)) 60))
      (should (equal (nreverse answers)
                     (mapcar (lambda (i) (vector i (number-to-string i))) (number-sequence 0 1999))))
      (should (= (trelvane-engine-pending-count engine) 0)))))

(ert-deftest trelvane-a-32-mib-answer-arrives-whole ()
  (trelvane-test-with-engine engine ()
    (let* ((text (make-string (ash 16 20) ?é))   ; 32 MiB of UTF-8 each way
           (chunks 0)
           (process (trelvane--engine-process engine))
           (filter (process-filter process)))
      (set-process-filter process (lambda (p chunk) (cl-incf chunks) (funcall filter p chunk)))
      (should (equal (trelvane-ping engine text 120) text))
      (should (> chunks 100))
      (should (eql (trelvane-ping engine 1) 1)))))

(ert-deftest trelvane-numbers-go-back-to-the-engine-byte-for-byte ()
  ;; The engine's answer is read, sent back, and the engine's second answer must be the
  ;; very text of its first.
  (let ((lines nil))
    (trelvane-test-with-engine engine (:trace (lambda (direction line)
                                                (when (eq direction 'receive) (push line lines))))
      (let* ((sent "[18446744073709551615,-9223372036854775808,1.0,-0.0,5e-324,0.1,1e+300]")
             (echo (lambda (line) (substring line (+ (string-search "\"echo\":" line) 7) -2)))
             (first (progn (trelvane-request-sync engine "ping" (trelvane-decode
                                                                  (format "{\"echo\":%s}" sent)))
                           (funcall echo (car lines))))
             (value (trelvane-decode first))
             (back (trelvane-ping engine value)))
        (should (equal first sent))
        (should (equal (funcall echo (car lines)) first))
        (should (equal back value))
        (should (eql (aref back 0) (1- (expt 2 64))))
        (should (eql (aref back 1) (- (expt 2 63))))
        (should (floatp (aref back 2)))
        (should (eql (aref back 3) -0.0))))))

(defun trelvane-test-random-double ()
  "A random finite double: either any bit pattern, or a short decimal of any scale."
  (if (zerop (random 2))
      (let ((x (ldexp (/ (float (random (ash 1 52))) (ash 1 52)) (- (random 2098) 1074))))
        (if (zerop (random 2)) x (- x)))
    (* (/ (random 1000000) 1000000.0) (expt 10.0 (- (random 44) 22)))))

(ert-deftest trelvane-every-float-goes-back-to-the-engine-as-the-same-double ()
  ;; The engine does not read every text as the nearest double, so the shortest text of a
  ;; double is not always read back as it; its second answer must still be its first.
  (random "trelvane floats")
  (let ((lines nil))
    (trelvane-test-with-engine engine (:trace (lambda (direction line)
                                                (when (eq direction 'receive) (push line lines))))
      (dotimes (_ 3)
        (let ((values (make-vector 2000 nil)))
          (dotimes (i 2000) (aset values i (trelvane-test-random-double)))
          (let* ((echo (lambda (line) (substring line (+ (string-search "\"echo\":" line) 7) -2)))
                 (first (progn (trelvane-request-sync engine "ping" `((echo . ,values)))
                               (funcall echo (car lines))))
                 (second (progn (trelvane-request-sync engine "ping" `((echo . ,(trelvane-decode first))))
                                (funcall echo (car lines)))))
            (should (equal second first))))))))

(ert-deftest trelvane-values-refused-before-anything-is-sent ()
  (let ((sent nil))
    (trelvane-test-with-engine engine (:trace (lambda (direction line)
                                                (when (eq direction 'send) (push line sent))))
      (setq sent nil)
      (dolist (value (list (/ 0.0 0.0) (string #xD800) (unibyte-string 255) (expt 2 64)
                           (trelvane-test-nest 126)))
        (should (eq (car (trelvane-test-catch (lambda () (trelvane-ping engine value))))
                    'trelvane-encode-error)))
      (should (equal sent nil))
      ;; The deepest arguments the encoder lets through are read by the engine.
      (should (equal (trelvane-encode (trelvane-request-sync engine "ping" (trelvane-test-nest 126)))
                     "{\"echo\":null}"))
      (should (eql (trelvane-ping engine 2) 2)))))

(defmacro trelvane-test-with-slow-engine (var &rest body)
  "Run BODY with VAR bound to a stand-in that answers after half a second."
  (declare (indent 1))
  `(trelvane-test-with-stand-in "slow"
     (let ((,var (trelvane-start :program trelvane-test-stand-in)))
       (unwind-protect (progn ,@body)
         (trelvane-close ,var 0.2)))))

(ert-deftest trelvane-a-timeout-leaves-later-answers-right ()
  ;; The stand-in answers request N with N, each half a second late.
  (trelvane-test-with-slow-engine engine
    (let ((err (trelvane-test-catch (lambda () (trelvane-ping engine "late" 0.1))))
          (late nil))
      (should (eq (car err) 'trelvane-timeout))
      (should (equal (trelvane-error-get err :id) 2))
      (trelvane-request engine "ping" nil (lambda (r e) (push (or e r) late)) 0.1)
      (should (equal (gethash "echo" (trelvane-request-sync engine "ping" nil 5)) 4))
      (should (= (length late) 1))
      (should (eq (car (car late)) 'trelvane-timeout))
      (should (= (trelvane-engine-pending-count engine) 0)))))

(ert-deftest trelvane-cancelling-settles-once-and-drops-the-answer ()
  (trelvane-test-with-slow-engine engine
    (let* ((calls nil)
           (request (trelvane-request engine "ping" nil (lambda (r e) (push (list r e) calls)))))
      (should (trelvane-cancel request))
      (should-not (trelvane-cancel request))
      (should (equal (gethash "echo" (trelvane-request-sync engine "ping" nil 5)) 3))
      (should (= (length calls) 1))
      (should (eq (car (cadr (car calls))) 'trelvane-cancelled)))))

(ert-deftest trelvane-a-quit-while-waiting-withdraws-the-request ()
  (trelvane-test-with-slow-engine engine
    (let ((timer (run-at-time 0.1 nil (lambda () (setq quit-flag t)))))
      (unwind-protect
          (should (eq (condition-case nil (progn (trelvane-ping engine "late" 30) 'answered)
                        (quit 'quit))
                      'quit))
        (cancel-timer timer)))
    (should (trelvane-engine-live-p engine))
    (should (= (trelvane-engine-pending-count engine) 1))
    (should (equal (gethash "echo" (trelvane-request-sync engine "ping" nil 5)) 3))))

(ert-deftest trelvane-a-stopped-engine-is-left-as-it-is ()
  (trelvane-test-with-engine engine ()
    (let ((pid (trelvane-engine-pid engine)))
      (signal-process pid 'SIGSTOP)
      (trelvane-test-wait-until (lambda () (eq (process-status (trelvane--engine-process engine)) 'stop)) 2)
      (should (eq (car (trelvane-test-catch (lambda () (trelvane-ping engine 1)))) 'trelvane-timeout))
      (signal-process pid 'SIGCONT)
      (trelvane-test-wait-until (lambda () (eq (process-status (trelvane--engine-process engine)) 'run)) 2)
      (should (eql (trelvane-ping engine 2 5) 2)))))

(ert-deftest trelvane-waiting-from-inside-a-callback ()
  (trelvane-test-with-engine engine ()
    (let ((order nil))
      (trelvane-request engine "ping" '((echo . 1))
                        (lambda (r _)
                          (push (gethash "echo" r) order)
                          ;; The filter is entered again from here, with the next answers.
                          (push (trelvane-ping engine "inner") order)))
      (trelvane-request engine "ping" '((echo . 2)) (lambda (r _) (push (gethash "echo" r) order)))
      (should (trelvane-test-wait-until (lambda () (= (length order) 3))))
      (should (equal (nreverse order) '(1 2 "inner"))))))

(ert-deftest trelvane-an-error-in-a-callback-does-not-disturb-the-client ()
  (trelvane-test-with-engine engine ()
    (let ((inhibit-message t))
      (trelvane-request engine "ping" nil (lambda (_ _) (error "Boom"))))
    (should (equal (trelvane-ping engine "after") "after"))))

(ert-deftest trelvane-close-answers-what-was-asked-then-stops ()
  (let* ((engine (trelvane-start :program trelvane-test-engine))
         (answer nil))
    (trelvane-request engine "ping" '((echo . "asked")) (lambda (r _) (setq answer r)))
    (should (equal (plist-get (trelvane-close engine) :status) 0))
    (should (equal (gethash "echo" answer) "asked"))
    (should (trelvane-test-gone-p (trelvane-engine-pid engine)))))

(ert-deftest trelvane-close-kills-an-engine-that-does-not-stop ()
  (let* ((engine (trelvane-start :program trelvane-test-engine))
         (pid (trelvane-engine-pid engine)))
    (signal-process pid 'SIGSTOP)
    (should (equal (plist-get (trelvane-close engine 0.2) :signal) 9))
    (should (trelvane-test-wait-gone pid))))

(ert-deftest trelvane-after-shutdown-requests-fail-with-status-0 ()
  (trelvane-test-with-engine engine ()
    (should (hash-table-p (trelvane-shutdown engine)))
    (let ((err (trelvane-test-catch (lambda () (trelvane-ping engine 1 5)))))
      (should (eq (car err) 'trelvane-exited))
      (should (equal (trelvane-error-get err :status) 0)))))

;;; engine-test.el ends here
