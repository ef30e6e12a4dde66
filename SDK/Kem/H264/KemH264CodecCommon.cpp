// Start-up of the H.264 codec core and its process-wide kernel table.
